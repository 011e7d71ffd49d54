#include "platform/hosted/idle_reads.h"

#include "platform/hosted/hosted_ctrl_break.h"

namespace talverin {

IdleReads::IdleReads(NowFunction now) : now_(now), breaks_seen_(break_signals_received()) {}

void IdleReads::restart(unsigned spin) {
    spin_ = spin;
}

IdleReads::Verdict IdleReads::next() {
    if (spin_ > 0) {
        --spin_;
        return {Next::ASK, {}};
    }
    const Clock::time_point now = now_();
    const auto since_ask = std::chrono::duration_cast<std::chrono::microseconds>(now - last_ask_);
    // Reads far apart (a detection pass pauses between them) ask each time.
    if (since_ask >= SLICE) return {Next::ASK, {}};
    const bool breaking = break_signals_received() != breaks_seen_;
    // A slice is READS_PER_SLICE reads: the one that asked, and the kept.
    if (kept_ + 1 < READS_PER_SLICE || breaking) {
        ++kept_;
        return {Next::KEEP, {}};
    }
    return {Next::REST_THEN_ASK, SLICE - since_ask};
}

void IdleReads::asked() {
    last_ask_ = now_();
    kept_ = 0;
}

}  // namespace talverin
