#pragma once
// An MZ executable put into a PC's first megabyte as DOS loads one: the
// environment, the PSP with the command tail at 80h, the load module behind
// the PSP with its relocations applied, and the registers it starts with.

#include <cstdint>
#include <span>

#include "platform/process.h"

namespace talverin::testing {

struct LoadedProgram {
    std::uint16_t psp_segment = 0;
    std::uint16_t load_segment = 0;
    std::uint32_t module_bytes = 0;
    // The least the program's block may hold, in paragraphs from the PSP.
    std::uint32_t least_paragraphs = 0;
    std::uint16_t cs = 0, ip = 0, ss = 0, sp = 0;
};

// `memory` is the first megabyte; the program's block runs from
// `psp_segment` to `arena_end`, all of it the program's (the header asks
// for the most there is, as TALVERIN.EXE's does). Throws HarnessFault for a
// file that is no EXE DOS would load there.
LoadedProgram load_mz(std::span<const std::uint8_t> file, std::span<std::uint8_t> memory, std::uint16_t psp_segment,
                      std::uint16_t arena_end, const CommandTail& tail);

}  // namespace talverin::testing
