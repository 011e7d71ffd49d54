/*
 * Decodes one raw bit mask into named line states in a fixed order, without touching any device.
 */
#include "ports/line_states.h"

#include <sys/ioctl.h>

namespace talverin::ports {
namespace {

constexpr std::uint8_t STATUS_ERROR = 0x08;
constexpr std::uint8_t STATUS_SELECT = 0x10;
constexpr std::uint8_t STATUS_PAPER_OUT = 0x20;
constexpr std::uint8_t STATUS_ACK = 0x40;
constexpr std::uint8_t STATUS_NOT_BUSY = 0x80;

}  // namespace

std::array<LineState, SERIAL_LINES> serial_line_states(int tiocm_bits) {
    // A line is on when its bit is set, whatever the others hold: TIOCM_CTS | TIOCM_DTR gives CTS
    // and DTR on and the other four off.
    const auto on = [tiocm_bits](int bit) { return (tiocm_bits & bit) != 0; };
    return {{{"CTS", "cts", on(TIOCM_CTS)},
             {"DSR", "dsr", on(TIOCM_DSR)},
             {"DCD", "dcd", on(TIOCM_CAR)},
             {"RI", "ri", on(TIOCM_RNG)},
             {"DTR", "dtr", on(TIOCM_DTR)},
             {"RTS", "rts", on(TIOCM_RTS)}}};
}

std::array<LineState, PARALLEL_LINES> parallel_line_states(std::uint8_t status_register) {
    const auto set = [status_register](std::uint8_t bit) { return (status_register & bit) != 0; };
    // BUSY alone is negated, to undo the register's inversion. For 0xD8, bit 7 is set, so BUSY is
    // low; ACK, SELECT and ERROR are high and PAPER-OUT is low.
    return {{{"BUSY", "busy", !set(STATUS_NOT_BUSY)},
             {"ACK", "ack", set(STATUS_ACK)},
             {"PAPER-OUT", "paper_out", set(STATUS_PAPER_OUT)},
             {"SELECT", "select", set(STATUS_SELECT)},
             {"ERROR", "error", set(STATUS_ERROR)}}};
}

std::string_view serial_word(bool on) { return on ? "on" : "off"; }

std::string_view parallel_word(bool high) { return high ? "high" : "low"; }

}  // namespace talverin::ports
