// The pace of idle status reads, on a clock the test moves: most reads of a
// run are kept from the last answer, one rest a slice stands for the time
// the run would have taken, and anything that moves asks the kernel again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "platform/hosted/hosted_ctrl_break.h"
#include "platform/hosted/idle_reads.h"

namespace talverin::testing {
namespace {

using namespace std::chrono_literals;
using Next = IdleReads::Next;

IdleReads::Clock::time_point fake_now{};
IdleReads::Clock::time_point read_fake_clock() { return fake_now; }

struct Tally {
    unsigned asks = 0, rests = 0, kept = 0;
    std::chrono::microseconds rested{0};
};

// `reads` reads of a run, each taking `each` of the clock's time; a rest
// moves the clock by its length, as sleeping would.
Tally run(IdleReads& reads_paced, unsigned reads, std::chrono::microseconds each) {
    Tally tally;
    for (unsigned i = 0; i < reads; ++i) {
        fake_now += each;
        const IdleReads::Verdict verdict = reads_paced.next();
        if (verdict.next == Next::KEEP) {
            ++tally.kept;
            continue;
        }
        if (verdict.next == Next::REST_THEN_ASK) {
            ++tally.rests;
            tally.rested += verdict.rest;
            fake_now += verdict.rest;
        }
        ++tally.asks;
        reads_paced.asked();
    }
    return tally;
}

TEST(IdleReads, ARunOfReadsTakesTheirTimeInOneRestASlice) {
    IdleReads paced(&read_fake_clock);
    // 100 slices' worth of back-to-back reads, and the first of the next.
    const unsigned reads = 100 * IdleReads::READS_PER_SLICE + 1;
    const Tally tally = run(paced, reads, 0us);
    EXPECT_EQ(tally.asks, 101u);  // the first, then one after each rest
    EXPECT_EQ(tally.rests, 100u);
    EXPECT_EQ(tally.rested, 100 * IdleReads::SLICE);
    EXPECT_EQ(tally.kept, reads - 101u);
}

TEST(IdleReads, ReadsFarApartAskEachTimeWithoutResting) {
    IdleReads paced(&read_fake_clock);
    const Tally tally = run(paced, 50, IdleReads::SLICE);
    EXPECT_EQ(tally.asks, 50u);
    EXPECT_EQ(tally.rests, 0u);
}

TEST(IdleReads, SomethingThatMovesAsksAtOnceForItsSpin) {
    IdleReads paced(&read_fake_clock);
    run(paced, 10, 0us);
    paced.restart(3);
    const Tally spun = run(paced, 3, 0us);
    EXPECT_EQ(spun.asks, 3u);
    EXPECT_EQ(spun.rests, 0u);
    EXPECT_EQ(run(paced, 1, 0us).kept, 1u);
}

// On the way to stop, a window of reads ends at once.
TEST(IdleReads, NoRestOnceABreakSignalCame) {
    HostedCtrlBreak ctrl_break;
    static int raised = 0;
    ctrl_break.set_handler(BreakVector{[](void*) { ++raised; }, nullptr});
    IdleReads paced(&read_fake_clock);
    run(paced, 1, 0us);
    std::raise(SIGINT);
    EXPECT_EQ(raised, 1);
    const Tally tally = run(paced, 65536, 0us);
    EXPECT_EQ(tally.rests, 0u);
    EXPECT_EQ(tally.asks, 0u);
    ctrl_break.set_handler(BreakVector{});
    HostedCtrlBreak::release_held_signals();
}

}  // namespace
}  // namespace talverin::testing
