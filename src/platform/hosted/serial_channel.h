#pragma once
// What the termios-backed UART needs of a tty. Kept behind this seam so the
// modem lines, which a pseudo-terminal lacks, can be played by a test.

#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace talverin {

enum class InputResult : std::uint8_t { GOT_BYTES, NOTHING, LOST };

struct InputRead {
    InputResult result;
    std::size_t count;
};

class SerialChannel {
public:
    virtual ~SerialChannel() = default;
    // Never blocks.
    virtual InputRead read_input(std::uint8_t* dest, std::size_t max_bytes) = 0;
    // False when the byte could not be handed to the tty.
    virtual bool write_byte(std::uint8_t byte) = 0;
    // Everything written has left the tty.
    virtual bool output_drained() = 0;
    // Asked once output_drained() has said so: whether that holds for the
    // last byte of a card, which gets no answer. A tty can say no more.
    virtual bool output_settled() { return true; }
    // Returns once input is waiting, the time has passed, or a signal came.
    // On a line that has been hung up nothing can arrive any more: it rests
    // for a slice of its own choosing instead, still cut short by a signal.
    virtual void wait_for_input(std::chrono::microseconds longest) = 0;
    // The wait, then the read, in as few calls as the channel can make
    // them: a tty's read waits itself, so a byte that ends the wait is read
    // by the call that waited for it.
    virtual InputRead wait_then_read(std::uint8_t* dest, std::size_t max_bytes, std::chrono::microseconds longest) {
        wait_for_input(longest);
        return read_input(dest, max_bytes);
    }
    // Sleeps, cut short by a signal only.
    virtual void rest(std::chrono::microseconds span) = 0;
    // TIOCM_* bits (sys/ioctl.h); none when the tty has no modem lines.
    virtual std::optional<int> modem_lines() = 0;
    virtual void change_modem_lines(int raise, int drop) = 0;
    // The far end is known to have gone for good (a closed connection); a
    // tty tells it through its reads only.
    virtual bool gone() const { return false; }
    // Why it is taken as gone, where more is known than that it went (the
    // far end broke its protocol).
    virtual std::optional<std::string> lost_reason() const { return std::nullopt; }
    virtual termios line_settings() = 0;
    virtual void apply_line_settings(const termios& settings) = 0;
};

}  // namespace talverin
