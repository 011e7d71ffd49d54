// talverin-device takes a whole card from the hosted program, over each
// line it serves, and holds what talverin-sim's card writer holds for the
// same tree and the same device options: the same card, byte for byte,
// and the same wire. The device is the emulated card writer itself, so the
// two may differ only if its line or its time were wrong.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "device_program/device_rig.h"

namespace talverin::testing {
namespace {

struct CardCase {
    const char* name;
    Transport transport;
    std::vector<std::string> device_options;  // given to the device and the sim alike
    std::vector<std::string> pc_switches;
    bool paced;
    int device_exit;
    int sim_exit;
};

void PrintTo(const CardCase& test, std::ostream* out) { *out << test.name; }

class CardFromPc : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardFromPc, DeviceHoldsWhatTheSimsCardWriterHolds) {
    const CardCase& test = GetParam();
    std::vector<std::string> device_options = test.device_options;
    if (test.paced) device_options.push_back("--pace");
    DeviceRig rig(test.transport, device_options);
    ASSERT_TRUE(rig.ready()) << rig.device().err_so_far();

    const auto started = std::chrono::steady_clock::now();
    const ChildResult pc = rig.start_pc(test.pc_switches).wait(std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - started;
    const ChildResult device = rig.device().wait(std::chrono::seconds(10));

    EXPECT_FALSE(pc.timed_out);
    EXPECT_EQ(pc.exit_code, 0) << pc.err;
    EXPECT_NE(pc.out.find("Transfer Completed!"), std::string::npos) << pc.out;
    EXPECT_FALSE(device.timed_out);
    EXPECT_EQ(device.exit_code, test.device_exit) << device.err;

    const SimCard sim = sim_card(test.device_options);
    EXPECT_EQ(sim.exit_code, test.sim_exit);
    ASSERT_FALSE(sim.card.empty());
    EXPECT_EQ(file_bytes(rig.card_path()), sim.card);
    EXPECT_EQ(file_bytes(rig.wire_path()), sim.wire);

    const auto report = nlohmann::json::parse(file_bytes(rig.report_path()));
    EXPECT_EQ(report["exit_code"], test.device_exit);
    EXPECT_EQ(report["complete"], test.device_exit == 0);
    EXPECT_EQ(report["ended"], "transfer_over");
    EXPECT_EQ(report["bytes_received"], sim.wire.size());
    EXPECT_EQ(report["link_open"], true);
    EXPECT_EQ(report["violations"].empty(), test.device_exit == 0);
    if (test.device_exit == 0) {
        EXPECT_NE(device.err.find("talverin-device: the card is complete"), std::string::npos) << device.err;
    } else {
        EXPECT_NE(device.err.find("talverin-device: the stream is faulty: "), std::string::npos) << device.err;
    }
    if (test.paced) {
        // Every byte waited for an answer that came no sooner than 520.8 us
        // after it: a floor, whatever else the machine is doing.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(took).count(),
                  static_cast<long long>(sim.wire.size()) * 520);
    }
}

const CardCase CARD_CASES[] = {
    {"SerialOnPty", Transport::SERIAL_PTY, {}, {}, false, 0, 0},
    {"SerialOnPtyForcedPort", Transport::SERIAL_PTY, {}, {"/C1"}, false, 0, 0},
    {"UnixSocket", Transport::UNIX_SOCKET, {}, {}, false, 0, 0},
    {"TcpLoopback", Transport::TCP_LOOPBACK, {}, {}, false, 0, 0},
    {"UnixSocketPaced", Transport::UNIX_SOCKET, {}, {}, true, 0, 0},
    // The PC resends its ENQ each time its window runs out.
    {"IgnoredEnqs", Transport::UNIX_SOCKET, {"--ignore-enq", "2"}, {}, false, 0, 0},
    // The PC sends it all and ends with 0; the device refused the unit that
    // did not fit, went on answering, and holds the card as far as it took it.
    {"CardTooSmall", Transport::SERIAL_PTY, {"--card-capacity", "1K"}, {}, false, 4, 4},
};

INSTANTIATE_TEST_SUITE_P(Lines, CardFromPc, ::testing::ValuesIn(CARD_CASES),
                         [](const ::testing::TestParamInfo<CardCase>& param) { return param.param.name; });

}  // namespace
}  // namespace talverin::testing
