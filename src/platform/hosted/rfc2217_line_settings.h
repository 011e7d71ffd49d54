#pragma once
// A tty's line settings in the values of RFC 2217's COM-PORT-OPTION, and
// back: the speed in baud, the data size, the parity and the stop size.

#include <termios.h>

#include <cstdint>

namespace talverin {

inline constexpr std::uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4, PARITY_SPACE = 5;
inline constexpr std::uint8_t STOP_ONE = 1, STOP_TWO = 2;

// 0 for a speed the server's values do not hold.
std::uint32_t baud_of(speed_t speed);
// B38400 for a baud rate a tty cannot be set to.
speed_t speed_of(std::uint32_t baud);
std::uint8_t data_size_of(const termios& settings);
std::uint8_t parity_of(const termios& settings);
std::uint8_t stop_size_of(const termios& settings);
// 8N1 at `baud`, the receiver on, the modem lines not looked at.
termios line_of(std::uint32_t baud);

}  // namespace talverin
