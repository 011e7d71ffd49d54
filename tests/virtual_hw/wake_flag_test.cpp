// The wake flag reaches the bus's observer soon after it goes up, even when
// the observer waits for nothing and nothing else on the bus is due; and
// while it stays down the observer is told only at the counts it asked for.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/virtual/port_bus.h"

namespace talverin::testing {
namespace {

struct WakeCase {
    const char* name;
    std::uint64_t every;      // the observer asks for each multiple; NEVER: for none
    std::uint64_t raised_at;  // the read count the flag goes up after
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class WakeFlag : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeFlag, ReachesTheObserverWithinThePollReads) {
    const WakeCase& c = GetParam();
    VirtualPortBus bus;
    std::atomic<bool> flag{false};
    std::vector<std::uint64_t> told;
    bus.set_wake_flag(flag);
    const auto next = [&](std::uint64_t reads) {
        return c.every == VirtualPortBus::NEVER ? c.every : (reads / c.every + 1) * c.every;
    };
    bus.set_read_observer([&](std::uint64_t reads) {
        told.push_back(reads);
        if (flag.load()) flag.store(false);
        return next(reads);
    });
    bus.observe_at(next(0));
    for (std::uint64_t read = 0; read < c.raised_at; ++read) bus.port_in(0x100);
    for (const std::uint64_t reads : told) EXPECT_EQ(reads % c.every, 0U) << "told at a count not asked for";
    const std::size_t before = told.size();
    flag.store(true);
    for (std::uint64_t read = 0; read < VirtualPortBus::WAKE_POLL_READS && flag.load(); ++read) bus.port_in(0x100);
    EXPECT_FALSE(flag.load()) << "the observer never saw the flag";
    ASSERT_GT(told.size(), before);
    EXPECT_LE(told.back() - c.raised_at, VirtualPortBus::WAKE_POLL_READS);
}

INSTANTIATE_TEST_SUITE_P(Cases, WakeFlag,
                         ::testing::Values(WakeCase{"WaitsForNothing", VirtualPortBus::NEVER, 10},
                                           WakeCase{"WaitsLong", 1'000'000, 5000},
                                           WakeCase{"WaitsOften", 100, 2500}),
                         [](const ::testing::TestParamInfo<WakeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace talverin::testing
