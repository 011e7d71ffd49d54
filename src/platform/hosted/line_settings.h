#pragma once
// The UART's line control and divisor latch, read from and written into a
// termios record. The divisor counts a 1.8432 MHz clock: speed 115200 / divisor.

#include <termios.h>

#include <cstdint>
#include <optional>

namespace talverin {

inline constexpr std::uint8_t LCR_FORMAT_BITS = 0x3F;  // word length, stop bits, parity

// Bits 0-5 of the LCR that describe the settings' format.
std::uint8_t line_format_of(const termios& settings);
// Sets word length, stop bits and parity from bits 0-5 of `lcr`.
void set_line_format(termios& settings, std::uint8_t lcr);

// 0 when the speed has no divisor (B0, or faster than 115200).
std::uint16_t divisor_of_speed(speed_t speed);
// The standard speed nearest 115200 / divisor; none for divisor 0, which
// the UART leaves undefined.
std::optional<speed_t> speed_of_divisor(std::uint16_t divisor);

}  // namespace talverin
