#include "device_line/nullmodem_codec.h"

namespace talverin {
namespace {

constexpr std::uint8_t KNOWN_LINES = NullmodemCodec::LINE_RTS | NullmodemCodec::LINE_DTR | NullmodemCodec::LINE_BREAK;

std::string hex_byte(std::uint8_t byte) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    return std::string("0x") + DIGITS[byte >> 4] + DIGITS[byte & 0xF];
}

// Counts a line's change; true when it changed.
bool moved(bool& line, bool now, unsigned& on, unsigned& off) {
    if (line == now) return false;
    line = now;
    ++(now ? on : off);
    return true;
}

}  // namespace

std::size_t NullmodemCodec::put_data(std::uint8_t byte, std::array<std::uint8_t, 2>& out) {
    out = {byte, byte};
    return byte == ESCAPE ? 2 : 1;
}

std::array<std::uint8_t, 2> NullmodemCodec::line_pair(bool rts, bool dtr) {
    return {ESCAPE, static_cast<std::uint8_t>((rts ? LINE_RTS : 0) | (dtr ? LINE_DTR : 0))};
}

bool NullmodemCodec::line_state(std::uint8_t state, std::vector<std::uint8_t>& data) {
    if ((state & ~KNOWN_LINES) != 0) {
        // Not DOSBox: a Telnet client, say, whose IAC WILL would otherwise
        // pass for a call with a break.
        fault_ = "the PC's side sent " + hex_byte(ESCAPE) + " " + hex_byte(state) +
                 ", which is no line state: only bits 0 to 2 carry one";
        return false;
    }
    if (moved(settings_.brk, (state & LINE_BREAK) != 0, settings_.break_on, settings_.break_off) &&
        settings_.brk) {
        data.push_back(0x00);
    }
    const bool dtr_moved = moved(settings_.dtr, (state & LINE_DTR) != 0, settings_.dtr_on, settings_.dtr_off);
    const bool rts_moved = moved(settings_.rts, (state & LINE_RTS) != 0, settings_.rts_on, settings_.rts_off);
    return dtr_moved || rts_moved;
}

std::size_t NullmodemCodec::feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data) {
    std::size_t used = 0;
    while (used < count && !fault_) {
        const std::uint8_t byte = bytes[used++];
        if (!escaped_) {
            if (byte == ESCAPE) {
                escaped_ = true;
            } else {
                data.push_back(byte);
            }
            continue;
        }
        escaped_ = false;
        if (byte == ESCAPE) {
            data.push_back(ESCAPE);
        } else if (line_state(byte, data)) {
            return used;
        }
    }
    return used;
}

}  // namespace talverin
