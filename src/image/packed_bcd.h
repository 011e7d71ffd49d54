#pragma once
// Packed BCD as the card stores its time stamps.

#include <cstdint>

namespace talverin {

// Tens in the high nibble; computed in 8 bits, so 100..127 give 0xA0..0xC7.
constexpr std::uint8_t to_packed_bcd(std::uint8_t value) {
    return static_cast<std::uint8_t>((value / 10) * 16 + value % 10);
}

}  // namespace talverin
