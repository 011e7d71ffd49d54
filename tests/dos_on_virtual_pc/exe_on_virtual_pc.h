#pragma once
// A DOS program (TALVERIN.EXE) run under Unicorn on the virtual PC: DOS and
// the BIOS served by its console, disk, files, process and break key; IN
// and OUT on its port bus, so that the program meets the same UARTs,
// parallel ports and card writer as talverin-sim; its Ctrl-Break presses
// delivered as INT 1Bh right after the port access they come in, as a key
// pressed then would interrupt the program. Time on the virtual PC moves
// only with port reads, so a run is as deterministic as talverin-sim's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/virtual/virtual_pc.h"

namespace talverin::testing {

struct ExeOptions {
    // A run still going after this long has hung.
    std::chrono::seconds most{60};
    // Counts every instruction emulated, at a cost.
    bool count_instructions = false;
};

struct ExeOutcome {
    // None when the program did not end; `fault` then says why.
    std::optional<std::uint8_t> exit_code;
    // What stopped the harness: a call it does not serve, a CPU fault, a
    // break it could not deliver, a hang. Empty after a sound run.
    std::string fault;
    unsigned breaks_delivered = 0;
    // INT 1Bh and INT 23h point where they pointed before the program ran.
    bool break_vectors_put_back = false;
    std::uint64_t instructions = 0;
};

// Loads `exe` with the virtual PC's command tail and runs it to its end.
ExeOutcome run_exe_on(VirtualPc& pc, std::span<const std::uint8_t> exe, const ExeOptions& options = {});

}  // namespace talverin::testing
