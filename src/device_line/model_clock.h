#pragma once
// Time for the card writer's model on a real line. On the virtual PC the
// model ticks once per port read; here nothing reads ports, so its ticks
// are driven from real time. Unpaced, whatever it has decided to do is done
// at once. Paced, a tick is a microsecond and the model answers 521 ticks
// after what it answers: a byte and its answer take 10 bits each at 38400
// baud, 260.4 us apiece, so no answer reaches the PC sooner than 520.8 us
// after the byte it answers had left it.

#include <cstdint>
#include <optional>

#include "device/card_writer.h"

namespace talverin {

using Nanos = std::int64_t;

// CLOCK_MONOTONIC in nanoseconds.
Nanos monotonic_now();

class ModelClock {
public:
    static constexpr Nanos PACED_TICK = 1'000;
    static constexpr unsigned PACED_ANSWER_DELAY = 521;

    explicit ModelClock(bool paced) : tick_(paced ? PACED_TICK : 0) {}

    // The answer delay to build the model with.
    static unsigned answer_delay(bool paced) {
        return paced ? PACED_ANSWER_DELAY : CardWriterConfig{}.answer_delay;
    }

    // Ticks the model through every action due by `now`. While it has
    // nothing pending its time stands still, so what it decides next counts
    // from the moment it is told.
    void run_due(CardWriter& model, Nanos now);
    // How long from `now` until its next action is due; none while nothing
    // is pending.
    std::optional<Nanos> wait_before_next(const CardWriter& model, Nanos now) const;

private:
    Nanos tick_;
    Nanos last_tick_ = 0;
};

}  // namespace talverin
