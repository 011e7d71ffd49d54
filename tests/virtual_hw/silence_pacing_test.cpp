// A machine nobody answers lets the host rest once the silence notice is
// out, and only then; what the program reads at each count, and so its
// console, its counted accesses and what the device holds, stays the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/driver.h"
#include "platform/linux/command_tail.h"
#include "platform/virtual/silence_pacing.h"
#include "platform/virtual/virtual_pc.h"

namespace talverin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using TimePoint = SilencePacing::Clock::time_point;

struct PacingCall {
    std::uint64_t steps;
    std::int64_t now_us;  // the host's clock
    bool silent;
    std::int64_t rest_us;  // asked for
};

struct PacingCase {
    const char* name;
    std::vector<PacingCall> calls;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class SilencePacingRest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(SilencePacingRest, RestsByTheMachinesLeadOnlyWhileSilent) {
    SilencePacing pacing;
    int call = 0;
    for (const PacingCall& c : GetParam().calls) {
        const nanoseconds rest = pacing.rest(c.steps, TimePoint{} + std::chrono::microseconds(c.now_us), c.silent);
        EXPECT_EQ(rest, std::chrono::microseconds(c.rest_us)) << "call " << call;
        ++call;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilencePacingRest,
    ::testing::Values(
        // A second of the machine's time in no time: answered, so no rest.
        PacingCase{"NeverWhileAnswered", {{0, 0, false, 0}, {1'000'000, 0, false, 0}, {2'000'000, 10, false, 0}}},
        // Ten thousand steps are 10 ms of the PC's; the host took 2.
        PacingCase{"TheMachinesLeadOnceSilent", {{500, 100, true, 0}, {10'500, 2'100, true, 8'000}}},
        PacingCase{"AShortLeadIsKeptForLater", {{0, 0, true, 0}, {3'000, 0, true, 0}, {6'000, 0, true, 6'000}}},
        PacingCase{"AtMostTheLongestRest", {{0, 0, true, 0}, {1'000'000, 0, true, 20'000}}},
        // 9 ms behind: the next lead counts from there, not from the start.
        PacingCase{"ASlowHostIsNotMadeUpFor",
                   {{0, 0, true, 0}, {1'000, 10'000, true, 0}, {7'000, 10'000, true, 6'000}}},
        PacingCase{"AnAnswerStartsTheNextSilenceAfresh",
                   {{0, 0, true, 0},
                    {10'000, 0, true, 10'000},
                    {20'000, 0, false, 0},
                    {30'000, 0, true, 0},
                    {40'000, 0, true, 10'000}}}),
    [](const ::testing::TestParamInfo<PacingCase>& param) { return std::string(param.param.name); });

// The host's clock in these runs: each look moves it on 10 us, far less than
// the 4 ms of machine time between two looks, so the machine runs ahead.
TimePoint fake_time{};
TimePoint fake_now() {
    fake_time += std::chrono::microseconds(10);
    return fake_time;
}

struct Rested {
    std::uint64_t reads;
    bool notice_out;
    bool device_link_open;
};

struct MachineCase {
    const char* name;
    MachineSetup setup;
    std::optional<std::uint64_t> break_after_reads;
    std::optional<std::uint64_t> break_after_lookups;
    bool rests;
};

// One run; `paced` lets the host rest, on the fake clock.
struct PacedRun {
    PacedRun(const MachineCase& c, bool paced) : pc(in, out, c.setup) {
        VirtualNode& src = pc.disk.drive('C').add_dir("SRC");
        src.add_file("A.DAT", 3'000);
        src.add_file("B.DAT", 50);
        const char tail[] = " C:\\SRC";
        pc.process.tail = CommandTail::from(tail, sizeof tail - 1);
        ProgressSettings settings;
        settings.detection_notice_after = settings.stall_notice_after = milliseconds(10);
        pc.show_progress(std::make_unique<HostProgress>(err, settings, HostProgress::PortsTried{},
                                                        HostProgress::Width{}, &fake_now));
        if (paced) {
            pc.rest_when_silent(
                [this](nanoseconds span) {
                    fake_time += span;
                    const CardWriter* device = pc.ports.device.get();
                    rests.push_back({pc.ports.bus.reads(), !err.str().empty(), device && device->link_open()});
                },
                &fake_now);
        }
        if (c.break_after_reads) pc.ctrl_break.press_after_reads(*c.break_after_reads);
        if (c.break_after_lookups) pc.ctrl_break.press_after_table_lookups(*c.break_after_lookups);
        code = run_program(pc.platform());
    }

    std::vector<std::uint64_t> counts() const {
        std::vector<std::uint64_t> all;
        for (const auto& bases : {STANDARD_COM_BASES, STANDARD_LPT_BASES}) {
            for (const std::uint16_t base : bases) {
                all.push_back(pc.ports.bus.counts(base).reads);
                all.push_back(pc.ports.bus.counts(base).writes);
            }
        }
        all.push_back(pc.ports.bus.unmapped().total());
        all.push_back(pc.ports.bus.reads());
        all.push_back(pc.ports.table.lookups());
        return all;
    }

    std::istringstream in;
    std::ostringstream out, err;
    VirtualPc pc;
    std::vector<Rested> rests;
    std::uint8_t code = 0;
};

MachineSetup no_device() {
    MachineSetup setup;
    setup.device = std::nullopt;
    return setup;
}

MachineSetup no_ports() {
    MachineSetup setup = no_device();
    setup.com_slots = setup.lpt_slots = {false, false, false, false};
    return setup;
}

MachineSetup stalling_device() {
    MachineSetup setup;
    setup.device_config.stall_after_bytes = 1'000;
    return setup;
}

// On a serial cable: the device lets 120 ENQs of 65,536 reads each go by,
// about 7.9 million reads, and then opens the link.
MachineSetup late_serial_device() {
    MachineSetup setup;
    setup.device = PortName{PortKind::COM, 0};
    setup.device_config.ignore_enqs = 120;
    return setup;
}

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class SilencePacingMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(SilencePacingMachine, RestsOnlyAfterTheNoticeAndReadsTheSame) {
    const MachineCase& c = GetParam();
    const PacedRun plain(c, false);
    const PacedRun paced(c, true);
    EXPECT_EQ(!paced.rests.empty(), c.rests);
    for (const Rested& rest : paced.rests) {
        EXPECT_TRUE(rest.notice_out) << "rested at read " << rest.reads << " before the notice";
    }
    if (c.setup.device_config.ignore_enqs != 0) {
        for (const Rested& rest : paced.rests) {
            EXPECT_FALSE(rest.device_link_open) << "rested at read " << rest.reads << " with the link open";
        }
    }
    EXPECT_EQ(paced.code, plain.code);
    EXPECT_EQ(paced.out.str(), plain.out.str());
    EXPECT_EQ(paced.counts(), plain.counts());
    if (plain.pc.ports.device) {
        EXPECT_EQ(paced.pc.ports.device->wire(), plain.pc.ports.device->wire());
        const auto paced_card = paced.pc.ports.device->card().image();
        const auto plain_card = plain.pc.ports.device->card().image();
        EXPECT_TRUE(std::equal(paced_card.begin(), paced_card.end(), plain_card.begin(), plain_card.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilencePacingMachine,
    ::testing::Values(MachineCase{"NoDeviceOnThePorts", no_device(), 6'000'000, std::nullopt, true},
                      MachineCase{"NoPortAtAll", no_ports(), std::nullopt, 3'000'000, true},
                      MachineCase{"ADeviceThatStops", stalling_device(), 8'000'000, std::nullopt, true},
                      MachineCase{"ADeviceThatAnswersLate", late_serial_device(), std::nullopt, std::nullopt, true},
                      MachineCase{"ADeviceThatAnswers", MachineSetup{}, std::nullopt, std::nullopt, false}),
    [](const ::testing::TestParamInfo<MachineCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
