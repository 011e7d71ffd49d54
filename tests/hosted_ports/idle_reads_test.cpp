// The pace of idle status reads, on a clock the test moves: most reads of a
// run are kept from the last answer, the rests stand for the time the run
// would have taken, and anything that moves asks the kernel again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/hosted/hosted_ctrl_break.h"
#include "platform/hosted/idle_reads.h"

namespace talverin::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using Next = IdleReads::Next;
using Shape = IdleReads::Shape;

IdleReads::Clock::time_point fake_now{};
IdleReads::Clock::time_point read_fake_clock() { return fake_now; }

microseconds fake_elapsed(IdleReads::Clock::time_point since) {
    return std::chrono::duration_cast<microseconds>(fake_now - since);
}

struct Tally {
    unsigned asks = 0, rests = 0, kept = 0;
    microseconds rested{0};
};

// `reads` reads of a run, each taking `each` of the clock's time; a rest
// moves the clock by its length and `overshoot`, as sleeping would.
Tally run(IdleReads& paced, unsigned reads, microseconds each, microseconds overshoot = 0us) {
    Tally tally;
    for (unsigned i = 0; i < reads; ++i) {
        fake_now += each;
        const IdleReads::Verdict verdict = paced.next();
        if (verdict.next == Next::KEEP) {
            ++tally.kept;
            continue;
        }
        if (verdict.next == Next::REST_THEN_ASK) {
            ++tally.rests;
            tally.rested += verdict.rest;
            fake_now += verdict.rest + overshoot;
        }
        ++tally.asks;
        paced.asked();
    }
    return tally;
}

TEST(IdleReads, ARunOfModemLineReadsTakesTheirTimeInOneRestASlice) {
    IdleReads paced(Shape::SLICES_AFTER, &read_fake_clock);
    // 100 slices' worth of back-to-back reads, and the first of the next.
    const unsigned reads = 100 * IdleReads::READS_PER_SLICE + 1;
    const Tally tally = run(paced, reads, 0us);
    EXPECT_EQ(tally.asks, 101u);  // the first at once, then one after each rest
    EXPECT_EQ(tally.rests, 100u);
    EXPECT_EQ(tally.rested, 100 * 50'000us);
    EXPECT_EQ(tally.kept, reads - 101u);
}

// The link layer's answer windows are 65,536 reads; they last about 0.65 s
// whichever way the rests fall, in 12 to 14 wake-ups (input: the answer's
// wait after the write counts two).
struct WindowCase {
    const char* what;
    Shape shape;
    unsigned asks;
    unsigned rests;
    microseconds rested;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.what; }

class Windows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Windows, AWindowOf65536ReadsKeepsItsLengthInAFewWakeUps) {
    IdleReads paced(GetParam().shape, &read_fake_clock);
    run(paced, 3, 0us);
    paced.restart();  // the window begins with a write
    const Tally tally = run(paced, 65'536, 0us);
    EXPECT_EQ(tally.asks, GetParam().asks);
    EXPECT_EQ(tally.rests, GetParam().rests);
    EXPECT_EQ(tally.rested, GetParam().rested);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Windows,
                         ::testing::Values(WindowCase{"ModemLines", Shape::SLICES_AFTER, 14, 13, 650'000us},
                                           WindowCase{"Input", Shape::WAIT_FIRST, 12, 12, 655'460us}),
                         [](const ::testing::TestParamInfo<WindowCase>& param) { return param.param.what; });

TEST(IdleReads, ModemLineReadsFarApartAskEachTimeWithoutResting) {
    IdleReads paced(Shape::SLICES_AFTER, &read_fake_clock);
    run(paced, 1, 0us);
    // As in detection: every pass rests once between the reads of a port.
    Tally tally;
    for (int pass = 0; pass < 50; ++pass) {
        fake_now += IdleReads::SLICE;
        IdleReads::count_rest();
        const Tally one = run(paced, 1, 0us);
        tally.asks += one.asks;
        tally.rests += one.rests;
    }
    EXPECT_EQ(tally.asks, 50u);
    EXPECT_EQ(tally.rests, 0u);
}

// Kept reads do not look at the clock unless something rested meanwhile.
TEST(IdleReads, KeptReadsLookAtTheClockOnlyAfterARestElsewhere) {
    IdleReads paced(Shape::SLICES_AFTER, &read_fake_clock);
    run(paced, 1, 0us);
    fake_now += IdleReads::SLICE;
    EXPECT_EQ(paced.next().next, Next::KEEP);
    IdleReads::count_rest();
    EXPECT_EQ(paced.next().next, Next::ASK);
}

// After a rest elsewhere: a slice since the last ask, less what a pass
// takes, asks; less than that keeps.
struct ElsewhereCase {
    microseconds since_ask;
    Next next;
};

void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.since_ask.count() << " us"; }

class RestElsewhere : public ::testing::TestWithParam<ElsewhereCase> {};

TEST_P(RestElsewhere, AKeptReadAsksOnceASliceHasPassed) {
    IdleReads paced(Shape::SLICES_AFTER, &read_fake_clock);
    run(paced, 1, 0us);
    fake_now += GetParam().since_ask;
    IdleReads::count_rest();
    EXPECT_EQ(paced.next().next, GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(Spans, RestElsewhere,
                         ::testing::Values(ElsewhereCase{10'000us, Next::KEEP}, ElsewhereCase{49'800us, Next::KEEP},
                                           ElsewhereCase{49'950us, Next::ASK}, ElsewhereCase{50'000us, Next::ASK},
                                           ElsewhereCase{2'000'000us, Next::ASK}),
                         [](const ::testing::TestParamInfo<ElsewhereCase>& param) {
                             return std::to_string(param.param.since_ask.count()) + "us";
                         });

TEST(IdleReads, SomethingThatMovesAsksTheModemLinesAtOnce) {
    IdleReads paced(Shape::SLICES_AFTER, &read_fake_clock);
    run(paced, 10, 0us);
    paced.restart();
    const Tally moved = run(paced, 1, 0us);
    EXPECT_EQ(moved.asks, 1u);
    EXPECT_EQ(moved.rests, 0u);
    EXPECT_EQ(run(paced, 1, 0us).kept, 1u);
}

// Input ends a wait at once, so a write is followed by the wait itself (the
// answer's, of two input waits), and a byte taken by one read answered
// from what is known, then an input wait.
TEST(IdleReads, InputIsWaitedForAtOnceAfterAWriteAndAfterOneReadOnceAByteIsTaken) {
    IdleReads paced(Shape::WAIT_FIRST, &read_fake_clock);
    paced.restart();
    const IdleReads::Verdict after_write = paced.next();
    EXPECT_EQ(after_write.next, Next::REST_THEN_ASK);
    EXPECT_EQ(after_write.rest, 100'840us);
    fake_now += 520us;  // the answer ends the wait early
    paced.asked();
    paced.keep_next(1);
    EXPECT_EQ(paced.next().next, Next::KEEP);
    const IdleReads::Verdict after_byte = paced.next();
    EXPECT_EQ(after_byte.next, Next::REST_THEN_ASK);
    EXPECT_EQ(after_byte.rest, 50'420us);
}

// On the way to stop, a window of reads ends at once.
TEST(IdleReads, NoRestOnceABreakSignalCame) {
    HostedCtrlBreak ctrl_break;
    static int raised = 0;
    ctrl_break.set_handler(BreakVector{[](void*) { ++raised; }, nullptr});
    IdleReads lines(Shape::SLICES_AFTER, &read_fake_clock);
    IdleReads input(Shape::WAIT_FIRST, &read_fake_clock);
    IdleReads status(Shape::GROWING, &read_fake_clock);
    // The parallel port's rests are long by now.
    run(status, 100'000, 10us, 50us);
    // A rest moves the clock, and those who asked before it ask again after
    // it: the last read of each before the break is an ask with no rest
    // after it.
    for (IdleReads* paced : {&status, &input, &lines}) run(*paced, 1, 0us);
    std::raise(SIGINT);
    EXPECT_EQ(raised, 1);
    for (IdleReads* paced : {&lines, &input, &status}) {
        const Tally tally = run(*paced, 65'536, 0us);
        EXPECT_EQ(tally.rests, 0u);
        EXPECT_EQ(tally.asks, 0u);
    }
    ctrl_break.set_handler(BreakVector{});
    HostedCtrlBreak::release_held_signals();
}

// ---- growing rests: a status nothing can wait on ----

// Each ask of a growing wait, and the rest before it.
struct Ask {
    microseconds waited;  // since the move, when asked
    microseconds rest;    // before this ask; 0 for none
};

// Reads of 1 us each after a move, until `span` has passed; rests overshoot
// by `overshoot`, the first by `first_overshoot` where given.
std::vector<Ask> growing_wait(IdleReads& paced, microseconds span, microseconds overshoot,
                              microseconds first_overshoot = -1us) {
    paced.restart();
    const IdleReads::Clock::time_point moved = fake_now;
    std::vector<Ask> asks;
    while (fake_elapsed(moved) < span) {
        fake_now += 1us;
        const IdleReads::Verdict verdict = paced.next();
        if (verdict.next == Next::KEEP) continue;
        microseconds rest{0};
        if (verdict.next == Next::REST_THEN_ASK) {
            rest = verdict.rest;
            fake_now += verdict.rest + (first_overshoot >= 0us ? first_overshoot : overshoot);
            first_overshoot = -1us;
        }
        paced.asked();
        asks.push_back({fake_elapsed(moved), rest});
    }
    return asks;
}

// A device that answers after d is seen at the first ask at or after d: by
// 1.1 d, and a read later, for any d.
struct AnswerCase {
    microseconds answer_after;
    microseconds overshoot;
    microseconds seen_by;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.answer_after.count() << " us, sleeps overshoot " << c.overshoot.count() << " us";
}

class GrowingRests : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(GrowingRests, AnAnswerAfterAnyTimeIsSeenWithinATenthMore) {
    IdleReads paced(Shape::GROWING, &read_fake_clock);
    const AnswerCase& c = GetParam();
    const std::vector<Ask> asks = growing_wait(paced, c.answer_after + c.answer_after / 5 + 1ms, c.overshoot);
    microseconds seen{-1};
    for (const Ask& ask : asks) {
        if (ask.waited >= c.answer_after) {
            seen = ask.waited;
            break;
        }
    }
    EXPECT_GE(seen, c.answer_after);
    EXPECT_LE(seen, c.seen_by);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GrowingRests,
    ::testing::Values(AnswerCase{10us, 50us, 11us}, AnswerCase{100us, 50us, 111us}, AnswerCase{500us, 50us, 551us},
                      AnswerCase{1'200us, 50us, 1'321us}, AnswerCase{2ms, 50us, 2'201us},
                      AnswerCase{16ms, 50us, 17'601us}, AnswerCase{1'200us, 5us, 1'321us},
                      AnswerCase{16ms, 5us, 17'601us}),
    [](const ::testing::TestParamInfo<AnswerCase>& param) {
        return std::to_string(param.param.answer_after.count()) + "usOvershoot" +
               std::to_string(param.param.overshoot.count());
    });

TEST(GrowingRests, EachRestIsATenthOfTheTimeWaitedAtMostAndASliceAtMost) {
    IdleReads paced(Shape::GROWING, &read_fake_clock);
    const std::vector<Ask> asks = growing_wait(paced, 5s, 50us);
    microseconds longest{0};
    microseconds previous_waited{0};
    for (const Ask& ask : asks) {
        if (ask.rest > 0us) {
            // The rest and its overshoot fit in a tenth of what was waited
            // at the ask before.
            EXPECT_LE(ask.rest + 50us, previous_waited / 10 + 1us) << ask.waited.count();
            longest = std::max(longest, ask.rest);
        }
        previous_waited = ask.waited;
    }
    EXPECT_LE(longest, IdleReads::SLICE);
    EXPECT_GE(longest, IdleReads::SLICE - 100us);
}

// A long wait wakes at most 20 times a second; a short one does not rest.
TEST(GrowingRests, ALongWaitWakesAtMostTwentyTimesASecondAndAShortOneNotAtAll) {
    IdleReads paced(Shape::GROWING, &read_fake_clock);
    const std::vector<Ask> asks = growing_wait(paced, 11s, 50us);
    std::vector<microseconds> late_rests;
    unsigned rests_in_first_half_ms = 0;
    for (const Ask& ask : asks) {
        if (ask.rest == 0us) continue;
        if (ask.waited > 1s) late_rests.push_back(ask.waited);
        if (ask.waited <= 500us) ++rests_in_first_half_ms;
    }
    ASSERT_GE(late_rests.size(), 2u);
    const double per_second = static_cast<double>(late_rests.size() - 1) /
                              std::chrono::duration<double>(late_rests.back() - late_rests.front()).count();
    EXPECT_LE(per_second, 20.0);
    EXPECT_GE(per_second, 19.0);
    EXPECT_EQ(rests_in_first_half_ms, 0u);
}

// What a sleep overshoots is learnt from the rests: a sleep that overshoots
// more shortens the rests after it.
TEST(GrowingRests, TheOvershootSeenIsLeftOutOfTheNextRest) {
    IdleReads paced(Shape::GROWING, &read_fake_clock);
    const std::vector<Ask> asks = growing_wait(paced, 100ms, 200us);
    bool checked = false;
    for (std::size_t i = 2; i < asks.size(); ++i) {
        if (asks[i].rest == 0us || asks[i - 1].rest == 0us) continue;
        EXPECT_LE(asks[i].rest + 200us, asks[i - 1].waited / 10 + 1us) << asks[i].waited.count();
        checked = true;
    }
    EXPECT_TRUE(checked);
}

// One sleep that the scheduler held up for long is not taken as the rule:
// the rests go on, and the wait still wakes rarely.
TEST(GrowingRests, ASleepHeldUpLongDoesNotStopTheRests) {
    IdleReads paced(Shape::GROWING, &read_fake_clock);
    const std::vector<Ask> asks = growing_wait(paced, 100ms, 50us, 5ms);
    unsigned rests = 0;
    for (const Ask& ask : asks) rests += ask.rest > 0us ? 1u : 0u;
    EXPECT_GE(rests, 10u);
    // Asked at every read only until a tenth of the wait outgrows the
    // largest overshoot believed, 1 ms: about 10 ms of 1-us reads.
    EXPECT_LE(asks.size(), 11'000u);
}

TEST(GrowingRests, SomethingThatMovesEndsTheLongRests) {
    IdleReads paced(Shape::GROWING, &read_fake_clock);
    growing_wait(paced, 2s, 50us);
    // The device answered, or the program wrote: asked at every read again.
    const std::vector<Ask> after = growing_wait(paced, 300us, 50us);
    ASSERT_FALSE(after.empty());
    for (const Ask& ask : after) EXPECT_EQ(ask.rest, 0us) << ask.waited.count();
    EXPECT_EQ(after.size(), 300u);
}

}  // namespace
}  // namespace talverin::testing
