#pragma once
// The program's memory seen as real-mode segments, so that a request's
// address words (offset, segment) keep naming a block on a flat machine.

#include <cstdint>

namespace talverin {

struct Program;

// The data area (card header and table) and the scratch record each sit at
// the start of a segment of their own.
inline constexpr std::uint16_t DATA_AREA_SEGMENT = 0x1000;
inline constexpr std::uint16_t SCRATCH_SEGMENT = 0x2000;

inline constexpr std::uint32_t linear_address(std::uint16_t segment, std::uint16_t offset) {
    return static_cast<std::uint32_t>(segment) * 16u + offset;
}

// The bytes of a block of `length` bytes at a linear address, or null when
// the block is not wholly inside one of the program's areas.
const std::uint8_t* resolve_block(Program& program, std::uint32_t address, std::uint32_t length);

}  // namespace talverin
