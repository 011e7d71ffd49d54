#include "platform/hosted/idle_reads.h"

#include <algorithm>
#include <ctime>

#include "platform/hosted/hosted_ctrl_break.h"

namespace talverin {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// Every rest of the run's waits, whoever took it.
std::uint32_t rests_taken = 0;

}  // namespace

void rest_for(std::chrono::microseconds span) {
    const timespec pause{static_cast<time_t>(span.count() / 1'000'000), static_cast<long>(span.count() % 1'000'000) * 1000};
    nanosleep(&pause, nullptr);
}

IdleReads::IdleReads(Shape shape, NowFunction now)
    : shape_(shape),
      now_(now),
      rests_seen_(rests_taken),
      breaks_seen_(break_signals_received()) {}

void IdleReads::restart() {
    kept_left_ = 0;
    spin_ = shape_ == Shape::WAIT_FIRST ? 0 : 1;
    moved_ = true;
    answer_due_ = shape_ == Shape::WAIT_FIRST;
}

void IdleReads::keep_next(unsigned reads) {
    kept_left_ = reads;
    spin_ = 0;
}

bool IdleReads::breaking() const {
    return break_signals_received() != breaks_seen_;
}

IdleReads::Verdict IdleReads::next() {
    if (spin_ > 0) {
        --spin_;
        return {Next::ASK, {}};
    }
    if (kept_left_ > 0) {
        if (rests_taken != rests_seen_) {
            // Something else rested since: these reads are not back to back.
            // The pause between detection passes keeps them a slice apart,
            // give or take what the pass itself takes.
            rests_seen_ = rests_taken;
            if (now_() - last_ask_ >= SLICE - PASS_JITTER) {
                kept_left_ = 0;
                return {Next::ASK, {}};
            }
        }
        --kept_left_;
        return {Next::KEEP, {}};
    }
    return due(now_());
}

IdleReads::Verdict IdleReads::due(Clock::time_point now) {
    const auto since_ask = duration_cast<microseconds>(now - last_ask_);
    if (breaking()) return {since_ask >= SLICE ? Next::ASK : Next::KEEP, {}};
    microseconds rest{0};
    switch (shape_) {
    case Shape::SLICES_AFTER:
        // Reads far apart (a detection pass pauses between them) ask each time.
        if (since_ask >= SLICE) return {Next::ASK, {}};
        rest = SLICE - since_ask;
        break;
    case Shape::WAIT_FIRST:
        rest = answer_due_ ? ANSWER_WAIT : INPUT_WAIT;
        rest_reads_ = answer_due_ ? READS_PER_ANSWER_WAIT : READS_PER_WAIT;
        answer_due_ = false;
        break;
    case Shape::GROWING: {
        if (moved_) return {Next::ASK, {}};
        const auto waited = duration_cast<microseconds>(now - moved_at_);
        const microseconds gap = std::min(waited / GROWTH_DIVISOR, SLICE);
        rest = gap - since_ask - overshoot_;
        if (rest < SHORTEST_REST) return {Next::ASK, {}};
        break;
    }
    }
    resting_ = true;
    rest_began_ = now;
    rest_asked_ = rest;
    ++rests_taken;
    return {Next::REST_THEN_ASK, rest};
}

void IdleReads::asked() {
    const Clock::time_point now = now_();
    const bool rested = resting_;
    if (resting_) {
        resting_ = false;
        // A rest cut short (input, a signal) says nothing of the sleep. The
        // estimate follows the larger overshoots, and forgets them slowly;
        // a sleep the scheduler held up for long is not taken as the rule.
        const auto took = duration_cast<microseconds>(now - rest_began_);
        if (took >= rest_asked_) {
            const microseconds seen = std::min(took - rest_asked_, LARGEST_OVERSHOOT);
            overshoot_ = std::max(seen, overshoot_ - overshoot_ / 8);
        }
    }
    last_ask_ = now;
    rests_seen_ = rests_taken;
    if (moved_) {
        moved_at_ = now;
        moved_ = false;
    }
    switch (shape_) {
    case Shape::SLICES_AFTER:
        kept_left_ = READS_PER_SLICE - 1;
        break;
    case Shape::WAIT_FIRST:
        kept_left_ = rested ? rest_reads_ - 1 : 0;
        break;
    case Shape::GROWING:
        kept_left_ = 0;
        break;
    }
}

void IdleReads::count_rest() {
    ++rests_taken;
}

void IdleReads::rest_between_passes() {
    static const std::uint32_t breaks_before = break_signals_received();
    static Clock::time_point last_end{};
    if (break_signals_received() != breaks_before) return;
    const auto since = duration_cast<microseconds>(Clock::now() - last_end);
    if (since < SLICE) {
        const microseconds span = SLICE - since;
        rest_for(span);
        count_rest();
    }
    last_end = Clock::now();
}

}  // namespace talverin
