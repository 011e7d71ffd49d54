#pragma once
// Keeps a machine that nothing answers from running ahead of the host's
// clock. Its time is its port reads and table lookups, and a loop that only
// waits makes nothing else; left alone it takes a whole core for as long as
// the wait lasts. Once a silence notice stands (no card writer has answered,
// or the device has taken nothing, for the notice's while) the machine is
// let run no faster than the PC it stands for, a microsecond a step, and the
// host rests for the rest. What each step returns does not change, only how
// fast the steps come; a machine that is answered runs at full speed.

#include <chrono>
#include <cstdint>

namespace talverin {

class SilencePacing {
public:
    using Clock = std::chrono::steady_clock;
    // A port read on the PC's bus; a table lookup is counted the same.
    static constexpr std::chrono::nanoseconds STEP_TIME{1'000};
    // A shorter lead is kept for later: each rest costs the host a call and
    // a wake-up, which at a thousand a second would be most of the cost.
    static constexpr std::chrono::microseconds LEAST_REST{5'000};
    // The longest single rest, so that a break key pressed by a signal that
    // came just before it waits no longer than this.
    static constexpr std::chrono::milliseconds LONGEST_REST{20};

    // How long the host is to rest now, with the machine at `steps` and the
    // host's clock at `now`, while `silent` (a silence notice stands); zero
    // for no rest. The machine's time and the host's are set side by side
    // when the silence begins, and again whenever the host is the slower, so
    // that a lead is never made up for by running faster later.
    std::chrono::nanoseconds rest(std::uint64_t steps, Clock::time_point now, bool silent);

private:
    bool paced_ = false;
    std::uint64_t since_steps_ = 0;
    Clock::time_point since_{};
};

}  // namespace talverin
