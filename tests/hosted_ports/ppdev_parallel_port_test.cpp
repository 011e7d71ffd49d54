// The ppdev-backed parallel port's registers, over a fake ppdev.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/card_writer.h"
#include "platform/hosted/ppdev_parallel_port.h"
#include "support/case_name.h"

namespace talverin::testing {
namespace {

using Port = PpdevParallelPort;
using Calls = std::vector<std::string>;

// The time the port's idle reads are paced by: it moves only when the port
// rests, so what is counted does not hang on the machine's speed.
IdleReads::Clock::time_point fake_now{};
IdleReads::Clock::time_point read_fake_clock() { return fake_now; }

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Records each ppdev call by its ioctl's name.
class FakePpdev final : public ParallelChannel {
public:
    std::uint8_t read_status() override {
        calls.push_back("PPRSTATUS");
        fake_now += read_time;
        if (answer_at && fake_now >= *answer_at) status = answer;
        return status;
    }
    std::uint8_t read_data() override {
        calls.push_back("PPRDATA");
        return data_lines;
    }
    void write_data(std::uint8_t value) override { calls.push_back("PPWDATA " + hex(value)); }
    std::uint8_t read_control_lines() override {
        calls.push_back("PPRCONTROL");
        return control_lines;
    }
    void write_control_lines(std::uint8_t bits) override { calls.push_back("PPWCONTROL " + hex(bits)); }
    void set_data_reverse(bool reverse) override { calls.push_back(reverse ? "PPDATADIR reverse" : "PPDATADIR forward"); }
    void pause(std::chrono::microseconds span) override {
        calls.push_back("rest " + std::to_string(span.count()));
        fake_now += span + overshoot;
    }
    bool lost() override { return gone; }

    std::uint8_t status = 0x7F;
    // A device that answers at a time: `status` becomes `answer` then.
    std::optional<IdleReads::Clock::time_point> answer_at;
    std::uint8_t answer = 0x3F;
    std::chrono::microseconds read_time{0};
    std::chrono::microseconds overshoot{0};  // of each rest
    std::uint8_t data_lines = 0xA5;
    std::uint8_t control_lines = 0x0C;
    bool gone = false;
    Calls calls;
};

struct Rig {
    Rig() {
        auto fake = std::make_unique<FakePpdev>();
        ppdev = fake.get();
        port = std::make_unique<Port>(std::move(fake), "LPT1 /dev/parport0", notes, &read_fake_clock);
        ppdev->calls.clear();
    }
    std::ostringstream notes;
    FakePpdev* ppdev;
    std::unique_ptr<Port> port;
};

TEST(PpdevPort, OpensWithTheClaimedControlLinesAndDataDriven) {
    FakePpdev* ppdev = nullptr;
    auto fake = std::make_unique<FakePpdev>();
    ppdev = fake.get();
    ppdev->control_lines = 0x0C;
    std::ostringstream notes;
    Port port(std::move(fake), "LPT1", notes);
    EXPECT_EQ(ppdev->calls, (Calls{"PPDATADIR forward", "PPRCONTROL", "PPRSTATUS"}));
    EXPECT_EQ(port.read(Port::CONTROL), 0x0C);
}

struct ControlCase {
    const char* what;
    std::vector<std::uint8_t> writes;
    Calls calls;  // for the last write
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.what; }

class ControlWrites : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlWrites, LinesGoToPpwcontrolDirectionToPpdatadirTheRestStaysInTheImage) {
    Rig rig;
    for (const std::uint8_t value : GetParam().writes) {
        rig.ppdev->calls.clear();
        rig.port->write(Port::CONTROL, value);
    }
    EXPECT_EQ(rig.ppdev->calls, GetParam().calls);
    EXPECT_EQ(rig.port->read(Port::CONTROL), GetParam().writes.back());
}

INSTANTIATE_TEST_SUITE_P(
    Values, ControlWrites,
    ::testing::Values(ControlCase{"detection", {0xCC}, {"PPWCONTROL 0C"}},
                      ControlCase{"link opening", {0xCC, 0xCD}, {"PPWCONTROL 0D"}},
                      ControlCase{"interrupt enable", {0x1C}, {"PPWCONTROL 0C"}},
                      // Left quiet with STROBE set: the data lines are released
                      // before STROBE drops, or the device takes the last byte again...
                      ControlCase{"quiet", {0xCD, 0xEC}, {"PPDATADIR reverse", "PPWCONTROL 0C"}},
                      ControlCase{"quiet, STROBE clear", {0xCC, 0xEC}, {"PPDATADIR reverse", "PPWCONTROL 0C"}},
                      // ...and driven before the next STROBE change.
                      ControlCase{"back from quiet", {0xEC, 0xCD}, {"PPDATADIR forward", "PPWCONTROL 0D"}},
                      ControlCase{"reverse kept", {0xEC, 0xED}, {"PPWCONTROL 0D"}}),
    [](const ::testing::TestParamInfo<ControlCase>& param) { return joined_words(param.param.what); });

// The cable to the card writer as ppdev has it: every ioctl that moves a
// line is a register write the device sees, with bits 6 and 7 set as the
// PC's register has them.
class CableToCardWriter final : public ParallelChannel, public ParallelStatusLines {
public:
    explicit CableToCardWriter(CardWriter& device) : device_(device) { device_.connect_parallel(*this); }
    std::uint8_t read_status() override { return status_; }
    std::uint8_t read_data() override { return 0xFF; }
    void write_data(std::uint8_t value) override { device_.data_written(value); }
    std::uint8_t read_control_lines() override { return lines_; }
    void write_control_lines(std::uint8_t bits) override {
        lines_ = bits;
        show_control();
    }
    void set_data_reverse(bool reverse) override {
        reverse_ = reverse;
        show_control();
    }
    void pause(std::chrono::microseconds) override {}
    bool lost() override { return false; }
    void drive_status(std::uint8_t mask, bool high) override {
        status_ = static_cast<std::uint8_t>(high ? status_ | mask : status_ & ~mask);
    }

private:
    void show_control() { device_.control_written(static_cast<std::uint8_t>(0xC0 | (reverse_ ? 0x20 : 0) | lines_)); }

    CardWriter& device_;
    std::uint8_t lines_ = 0x0C;
    bool reverse_ = false;
    std::uint8_t status_ = 0x7F;
};

// The PC's register writes for a link that opens and sends `bytes`, the
// device given time to answer after each, then the port left quiet.
struct QuietCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.what; }

class LeftQuiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(LeftQuiet, TheCardWriterTakesNoByteAsThePortIsLeftQuiet) {
    CardWriterConfig config;
    config.check_units = false;
    CardWriter device(config);
    auto cable = std::make_unique<CableToCardWriter>(device);
    std::ostringstream notes;
    Port port(std::move(cable), "LPT1", notes, &read_fake_clock);
    const auto answer = [&device] {
        for (int tick = 0; tick < 4; ++tick) device.tick();
    };
    port.write(Port::CONTROL, 0xCC);
    port.write(Port::DATA, 0x5B);
    answer();
    ASSERT_EQ(port.read(Port::STATUS) & 0x40, 0);
    port.write(Port::CONTROL, 0xCD);
    answer();
    std::uint8_t control = 0xCD;
    for (const std::uint8_t byte : GetParam().bytes) {
        port.write(Port::DATA, byte);
        control ^= 0x01;
        port.write(Port::CONTROL, control);
        answer();
    }
    port.write(Port::CONTROL, 0xEC);
    answer();
    EXPECT_EQ(device.wire(), GetParam().bytes);
    EXPECT_EQ(device.violations(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Values, LeftQuiet,
                         ::testing::Values(QuietCase{"after no byte", {}}, QuietCase{"after one byte", {0x41}},
                                           QuietCase{"after two bytes", {0x41, 0x42}},
                                           QuietCase{"after three bytes", {0x41, 0x42, 0x43}}),
                         [](const ::testing::TestParamInfo<QuietCase>& param) {
                             return joined_words(param.param.what);
                         });

TEST(PpdevPort, DataAndStatusReachPpdev) {
    Rig rig;
    rig.port->write(Port::DATA, 0x5B);
    rig.ppdev->status = 0x3F;
    EXPECT_EQ(rig.port->read(Port::STATUS), 0x3F);
    EXPECT_EQ(rig.port->read(Port::DATA), 0xA5);
    EXPECT_EQ(rig.ppdev->calls, (Calls{"PPWDATA 5B", "PPRSTATUS", "PPRDATA"}));
}

TEST(PpdevPort, RegistersBeyondControlAreNotReached) {
    Rig rig;
    for (std::uint16_t offset = 3; offset < 8; ++offset) {
        EXPECT_EQ(rig.port->read(offset), 0xFF) << offset;
        rig.port->write(offset, 0x00);
    }
    EXPECT_EQ(rig.ppdev->calls, Calls{});
}

struct Counted {
    unsigned asked = 0;  // PPRSTATUS
    unsigned rests = 0;
};

Counted reads_of_calls(const Calls& calls) {
    Counted counted;
    for (const std::string& call : calls) {
        counted.asked += call == "PPRSTATUS" ? 1u : 0u;
        counted.rests += call.starts_with("rest ") ? 1u : 0u;
    }
    return counted;
}

// A device that answers a byte after d gets the next one by 1.1 d: the
// port is asked at every read at first, then after rests of a tenth of the
// time waited, overshoot and all.
struct SlowDeviceCase {
    std::chrono::microseconds answer_after;
    std::chrono::microseconds seen_by;
    unsigned most_asks;
};

void PrintTo(const SlowDeviceCase& c, std::ostream* os) { *os << c.answer_after.count() << " us"; }

class SlowDevice : public ::testing::TestWithParam<SlowDeviceCase> {};

TEST_P(SlowDevice, AnAnswerAfterAnyTimeIsSeenWithinATenthMore) {
    using namespace std::chrono_literals;
    Rig rig;
    rig.ppdev->read_time = 1us;
    rig.ppdev->overshoot = 50us;
    // Two bytes: the second wait starts from what the first taught.
    for (int byte = 0; byte < 2; ++byte) {
        const std::uint8_t before = rig.port->read(Port::STATUS);
        rig.port->write(Port::CONTROL, byte == 0 ? 0xCC : 0xCD);
        const IdleReads::Clock::time_point strobe = fake_now;
        rig.ppdev->answer = static_cast<std::uint8_t>(before ^ 0x40);
        rig.ppdev->answer_at = strobe + GetParam().answer_after;
        rig.ppdev->calls.clear();
        while (rig.port->read(Port::STATUS) == before) {
        }
        const auto seen = std::chrono::duration_cast<std::chrono::microseconds>(fake_now - strobe);
        EXPECT_GE(seen, GetParam().answer_after);
        EXPECT_LE(seen, GetParam().seen_by) << "byte " << byte;
        EXPECT_LE(reads_of_calls(rig.ppdev->calls).asked, GetParam().most_asks) << "byte " << byte;
        rig.ppdev->answer_at.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SlowDevice,
                         ::testing::Values(SlowDeviceCase{std::chrono::microseconds(10), std::chrono::microseconds(11), 11},
                                           SlowDeviceCase{std::chrono::microseconds(500), std::chrono::microseconds(551), 501},
                                           SlowDeviceCase{std::chrono::microseconds(1'200), std::chrono::microseconds(1'321), 900},
                                           SlowDeviceCase{std::chrono::microseconds(2'000), std::chrono::microseconds(2'201), 900},
                                           SlowDeviceCase{std::chrono::microseconds(16'000), std::chrono::microseconds(17'601), 900}),
                         [](const ::testing::TestParamInfo<SlowDeviceCase>& param) {
                             return "After" + std::to_string(param.param.answer_after.count()) + "us";
                         });

// A device that never answers: after the first half second the port is
// asked at most 20 times a second, each after one rest.
TEST(PpdevPort, ALongWaitAsksTwentyTimesASecondAtMost) {
    using namespace std::chrono_literals;
    Rig rig;
    rig.ppdev->read_time = 1us;
    rig.ppdev->overshoot = 50us;
    rig.port->write(Port::CONTROL, 0xCD);
    const IdleReads::Clock::time_point strobe = fake_now;
    while (fake_now - strobe < 1s) rig.port->read(Port::STATUS);
    rig.ppdev->calls.clear();
    const IdleReads::Clock::time_point from = fake_now;
    while (fake_now - from < 10s) rig.port->read(Port::STATUS);
    const Counted counted = reads_of_calls(rig.ppdev->calls);
    EXPECT_LE(counted.asked, 201u);
    EXPECT_GE(counted.asked, 190u);
    EXPECT_EQ(counted.rests, counted.asked);
}

// A port whose ioctls start failing (its card gone) is named once, and
// told onward once, and from then on every status read rests, so the wait
// until Ctrl-C costs nothing: no more than the 20 wake-ups a second of any
// other wait.
TEST(PpdevPort, LostPortIsNamedOnceAndEveryStatusReadRests) {
    EXPECT_GE(std::chrono::milliseconds(Port::LOST_REST), std::chrono::milliseconds(50));
    Rig rig;
    unsigned told = 0;
    rig.port->when_gone([&told] { ++told; });
    rig.port->read(Port::STATUS);
    rig.ppdev->gone = true;
    rig.port->write(Port::DATA, 0x41);
    EXPECT_EQ(rig.notes.str(), "talverin: LPT1 /dev/parport0: the device is gone\n");
    rig.ppdev->calls.clear();
    for (int i = 0; i < 3; ++i) rig.port->read(Port::STATUS);
    rig.port->write(Port::CONTROL, 0xCC);
    const std::string rest = "rest " + std::to_string(std::chrono::microseconds(Port::LOST_REST).count());
    EXPECT_EQ(rig.ppdev->calls, (Calls{rest, "PPRSTATUS", rest, "PPRSTATUS", rest, "PPRSTATUS", "PPWCONTROL 0C"}));
    EXPECT_EQ(rig.notes.str(), "talverin: LPT1 /dev/parport0: the device is gone\n");
    EXPECT_EQ(told, 1u);
}

}  // namespace
}  // namespace talverin::testing
