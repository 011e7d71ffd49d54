/*
 * Measures how far the time counted in steps has run ahead of the host's clock since a shared
 * starting point, and returns that lead as a rest.
 */
#include "platform/virtual/silence_pacing.h"

#include <algorithm>

namespace talverin {

std::chrono::nanoseconds SilencePacing::rest(std::uint64_t steps, Clock::time_point now, bool silent) {
    if (!silent) {
        paced_ = false;
        return {};
    }
    // A step count below the starting point would wrap the unsigned subtraction, so it starts
    // afresh.
    if (!paced_ || steps < since_steps_) {
        paced_ = true;
        since_steps_ = steps;
        since_ = now;
        return {};
    }
    const auto machine = STEP_TIME * static_cast<std::int64_t>(steps - since_steps_);
    const auto lead = machine - std::chrono::duration_cast<std::chrono::nanoseconds>(now - since_);
    if (lead < std::chrono::nanoseconds::zero()) {
        since_steps_ = steps;
        since_ = now;
        return {};
    }
    // The starting point stays, so leads add up: 8,000 steps in 5 ms lead by 3 ms, no rest yet.
    if (lead < LEAST_REST) return {};
    return std::min<std::chrono::nanoseconds>(lead, LONGEST_REST);
}

}  // namespace talverin
