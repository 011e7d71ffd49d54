// The whole hosted program waiting on a line whose device has vanished: a
// pty as COM1 whose master is closed mid-unit. Shows the CPU the wait costs
// per second, and how long Ctrl-C then takes to end the run.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/examples_break.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

constexpr auto WAITING = std::chrono::seconds(2);

void wait_on_hung_up_line(benchmark::State& state) {
    double cpu_share = 0;
    double break_ms = 0;
    for (auto _ : state) {
        PtyPair pty;
        PtyCardWriter writer(pty, INSIDE_FILLER_UNIT);
        SpawnedChild child = send_examples_over(pty);
        if (!writer.wait_until_taken(INSIDE_FILLER_UNIT, std::chrono::seconds(30))) {
            state.SkipWithError("the transfer never reached the middle of a unit");
            return;
        }
        // The program notices at its next read; give it that read.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto cpu_before = child.cpu_time();
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(WAITING);
        const auto cpu_used = child.cpu_time() - cpu_before;
        const auto wall_used = std::chrono::steady_clock::now() - wall_before;
        cpu_share += std::chrono::duration<double>(cpu_used) / std::chrono::duration<double>(wall_used);

        const auto pressed = std::chrono::steady_clock::now();
        child.send(SIGINT);
        const ChildResult result = child.wait(std::chrono::seconds(10));
        break_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
        if (!result.exited || result.exit_code != 1) state.SkipWithError("Ctrl-C did not end the run with code 1");
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["cpu_share_while_waiting"] = cpu_share / runs;
    state.counters["ctrl_c_to_exit_ms"] = break_ms / runs;
}

BENCHMARK(wait_on_hung_up_line)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace talverin::testing

BENCHMARK_MAIN();
