#pragma once
// The line states talverin-ports shows, decoded from what the kernel gives.
//
// Serial: each modem line as TIOCMGET reports it, "on" when asserted (a
// positive voltage on an RS-232 pin): CTS, DSR, DCD and RI as the far end
// drives them, DTR and RTS as this tty drives them.
//
// Parallel: each status line as the level on its pin, "high" or "low",
// which is what a meter on the cable would show. The status register
// (PPRSTATUS) holds the levels of ERROR (bit 3), SELECT (4), PAPER-OUT (5)
// and ACK (6) as they are, but bit 7 inverted: it reads 1 while the BUSY
// pin is low.

#include <array>
#include <cstdint>
#include <string_view>

namespace talverin::ports {

struct LineState {
    std::string_view name;  // "CTS", "PAPER-OUT"
    std::string_view key;   // the JSON key: "cts", "paper_out"
    bool on;                // serial: asserted; parallel: the pin is high
};

inline constexpr std::size_t SERIAL_LINES = 6;
inline constexpr std::size_t PARALLEL_LINES = 5;

// CTS, DSR, DCD, RI, then DTR, RTS.
std::array<LineState, SERIAL_LINES> serial_line_states(int tiocm_bits);

// BUSY, ACK, PAPER-OUT, SELECT, ERROR.
std::array<LineState, PARALLEL_LINES> parallel_line_states(std::uint8_t status_register);

// "on"/"off" for a serial line, "high"/"low" for a parallel one.
std::string_view serial_word(bool on);
std::string_view parallel_word(bool high);

}  // namespace talverin::ports
