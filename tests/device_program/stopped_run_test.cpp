// A run that ends before the card is whole. The device stalls inside the
// third file, as --stall-after-bytes asks, and one side is stopped: Ctrl-C
// on the PC ends the PC with 1 and hangs up the line, and the device says
// so and ends with 4 (its card could not be completed); Ctrl-C or SIGTERM
// on the device ends it with 1, and the PC waits for its own Ctrl-C as for
// any device that stopped answering. Either way the device writes what it
// took, which is what talverin-sim's card writer holds when the break key
// is pressed at the same byte.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "device_program/device_rig.h"
#include "support/examples_break.h"

namespace talverin::testing {
namespace {

enum class Stopped { PC, DEVICE };

struct StopCase {
    const char* name;
    Transport transport;
    Stopped first;
    int signal_number;
    int device_exit;
    const char* device_says;
    const char* ended;
};

void PrintTo(const StopCase& test, std::ostream* out) { *out << test.name; }

class StoppedRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedRun, DeviceKeepsWhatItTookAndSaysHowItEnded) {
    const StopCase& test = GetParam();
    const std::string stall = std::to_string(INSIDE_FILLER_UNIT);
    DeviceRig rig(test.transport, {"--stall-after-bytes", stall});
    ASSERT_TRUE(rig.ready()) << rig.device().err_so_far();
    SpawnedChild& pc = rig.start_pc();
    ASSERT_TRUE(wait_for_err(rig.device(), "talverin-device: stalled after " + stall + " bytes, as asked\n",
                             std::chrono::seconds(30)))
        << rig.device().err_so_far();

    ChildResult device;
    ChildResult pc_end;
    if (test.first == Stopped::PC) {
        pc.send(SIGINT);
        pc_end = pc.wait(std::chrono::seconds(10));
        device = rig.device().wait(std::chrono::seconds(10));
    } else {
        rig.device().send(test.signal_number);
        device = rig.device().wait(std::chrono::seconds(10));
        // A device that has gone holds the PC as one that stalls does.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(pc.running());
        pc.send(SIGINT);
        pc_end = pc.wait(std::chrono::seconds(10));
    }

    EXPECT_FALSE(pc_end.timed_out);
    EXPECT_EQ(pc_end.exit_code, 1) << pc_end.err;
    EXPECT_EQ(pc_end.out, CONSOLE_BROKEN_IN_FILLER);
    EXPECT_FALSE(device.timed_out);
    EXPECT_TRUE(device.exited) << "killed by signal " << device.signal;
    EXPECT_EQ(device.exit_code, test.device_exit) << device.err;
    EXPECT_NE(device.err.find(std::string("talverin-device: ") + test.device_says), std::string::npos)
        << device.err;

    const SimCard sim = sim_card({"--stall-after-bytes", stall, "--break-after-bytes", stall});
    EXPECT_EQ(sim.exit_code, 1);
    ASSERT_EQ(sim.wire.size(), INSIDE_FILLER_UNIT);
    EXPECT_EQ(file_bytes(rig.card_path()), sim.card);
    EXPECT_EQ(file_bytes(rig.wire_path()), sim.wire);
    const auto report = nlohmann::json::parse(file_bytes(rig.report_path()));
    EXPECT_EQ(report["exit_code"], test.device_exit);
    EXPECT_EQ(report["complete"], false);
    EXPECT_EQ(report["ended"], test.ended);
    EXPECT_EQ(report["bytes_received"], INSIDE_FILLER_UNIT);
    EXPECT_EQ(report["violations"], nlohmann::json::array());
    EXPECT_EQ(report["units"].size(), 6u);
}

const StopCase STOP_CASES[] = {
    {"PcCtrlCOnUnixSocket", Transport::UNIX_SOCKET, Stopped::PC, SIGINT, 4,
     "the PC hung up before the card was complete: unit 6 is unfinished", "hung_up"},
    {"PcCtrlCOnSerialPty", Transport::SERIAL_PTY, Stopped::PC, SIGINT, 4,
     "the PC hung up before the card was complete: unit 6 is unfinished", "hung_up"},
    {"DeviceCtrlCOnUnixSocket", Transport::UNIX_SOCKET, Stopped::DEVICE, SIGINT, 1,
     "stopped by SIGINT before the card was complete: unit 6 is unfinished", "stopped"},
    {"DeviceSigtermOnSerialPty", Transport::SERIAL_PTY, Stopped::DEVICE, SIGTERM, 1,
     "stopped by SIGTERM before the card was complete: unit 6 is unfinished", "stopped"},
};

INSTANTIATE_TEST_SUITE_P(Ends, StoppedRun, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& param) { return param.param.name; });

}  // namespace
}  // namespace talverin::testing
