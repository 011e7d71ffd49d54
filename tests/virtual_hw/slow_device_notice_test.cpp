// The stall notice of talverin-sim's progress on a clock that the
// machine's own port reads drive: a card writer that takes one byte a
// second is moving, on either cable, though the program tells of the first
// unit only when it begins and of a unit's data only every 128 bytes; one
// that stops inside the first unit is told of.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "control/driver.h"
#include "platform/linux/command_tail.h"
#include "platform/linux/host_progress.h"
#include "platform/virtual/virtual_pc.h"

namespace talverin::testing {
namespace {

// A port read is 100 us of the model's time; the device answers 10,000
// reads after what it answers, so it takes a byte a second.
constexpr std::chrono::microseconds READ_TIME{100};
constexpr unsigned A_SECOND_OF_READS = 10'000;

const VirtualPortBus* model_bus = nullptr;
HostProgress::Clock::time_point model_now() {
    return HostProgress::Clock::time_point{} + READ_TIME * static_cast<std::int64_t>(model_bus->reads());
}

struct SlowCase {
    const char* name;
    PortName device;
    std::optional<std::uint64_t> stall_after_bytes;
    std::optional<std::uint64_t> break_after_reads;
    std::uint8_t code;
    std::string notices;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowDevice : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowDevice, IsToldOfOnlyWhenItTakesNothing) {
    const SlowCase& c = GetParam();
    MachineSetup setup;
    setup.device = c.device;
    setup.device_config.answer_delay = A_SECOND_OF_READS;
    setup.device_config.stall_after_bytes = c.stall_after_bytes;
    std::istringstream in;
    std::ostringstream out, err;
    VirtualPc pc(in, out, setup);
    model_bus = &pc.ports.bus;
    pc.disk.drive('C').add_dir("SRC").add_file("A.DAT", 20);
    const char tail[] = " C:\\SRC";
    pc.process.tail = CommandTail::from(tail, sizeof tail - 1);
    // The notices' default whiles: 10 s for detection, 5 s for a stall.
    pc.show_progress(std::make_unique<HostProgress>(err, ProgressSettings{}, [] { return std::string("LPT1"); },
                                                    HostProgress::Width{}, &model_now));
    if (c.break_after_reads) pc.ctrl_break.press_after_reads(*c.break_after_reads);
    const std::uint8_t code = run_program(pc.platform());
    model_bus = nullptr;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(err.str(), c.notices);
    // Slow indeed: a second of the model's time for each byte.
    const std::uint64_t bytes = pc.ports.device->bytes_received();
    EXPECT_GE(pc.ports.bus.reads(), bytes * A_SECOND_OF_READS);

    if (code == 0) {
        EXPECT_TRUE(pc.ports.device->card().complete());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowDevice,
    ::testing::Values(SlowCase{"ParallelCable", PortName{PortKind::LPT, 0}, std::nullopt, std::nullopt, 0, ""},
                      SlowCase{"SerialCable", PortName{PortKind::COM, 0}, std::nullopt, std::nullopt, 0, ""},
                      // 10 bytes in: the 4 of the length and 6 of the 8
                      // data bytes of the first unit, a placement record.
                      SlowCase{"StopsInTheFirstUnit", PortName{PortKind::LPT, 0}, 10, 400'000, 1,
                               "talverin: the card writer has taken nothing for 5 s, at unit 1; check the device "
                               "and its cable; Ctrl-C stops\n"}),
    [](const ::testing::TestParamInfo<SlowCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
