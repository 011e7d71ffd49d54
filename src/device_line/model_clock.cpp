/*
 * Turns elapsed monotonic time into model ticks. Both methods reckon the next due time alike from
 * last_tick_, so a wait that has run out finds its action due.
 */
#include "device_line/model_clock.h"

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace talverin {

Nanos monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void ModelClock::run_due(CardWriter& model, Nanos now) {
    while (const auto ticks = model.ticks_to_next_action()) {
        // At least one tick, or a count of 0 would loop without moving the model.
        const std::uint64_t steps = std::max<std::uint64_t>(1, *ticks);
        const Nanos due = last_tick_ + static_cast<Nanos>(steps) * tick_;
        if (due > now) return;
        for (std::uint64_t i = 0; i < steps; ++i) model.tick();
        // Counting on from the due time, not from `now`, keeps a late call from delaying later
        // actions.
        last_tick_ = due;
    }
    last_tick_ = now;
}

std::optional<Nanos> ModelClock::wait_before_next(const CardWriter& model, Nanos now) const {
    const auto ticks = model.ticks_to_next_action();
    if (!ticks) return std::nullopt;
    const Nanos due = last_tick_ + static_cast<Nanos>(std::max<std::uint64_t>(1, *ticks)) * tick_;
    return std::max<Nanos>(0, due - now);
}

}  // namespace talverin
