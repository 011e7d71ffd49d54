/*
 * Passes output to one stream and takes input lines from another. Both print calls go through
 * write(), which hides the status line, tracks line end and column, then shows it again at the new
 * column. Output may stay in the stream until a flush, so read_line() flushes before waiting for
 * input.
 */
#include "platform/virtual/virtual_console.h"

#include "platform/process.h"

namespace talverin {

void VirtualConsole::write(const char* bytes, std::size_t count) {
    if (status_line_ != nullptr) status_line_->hide();
    // The stream holds it back; flush writes it out.
    out_.write(bytes, static_cast<std::streamsize>(count));
    line_end_.saw(bytes, count);
    // A CR returns to column 0 as an LF does: "ab\rc" leaves column 1.
    for (std::size_t i = 0; i < count; ++i) column_ = bytes[i] == '\n' || bytes[i] == '\r' ? 0 : column_ + 1;
    if (status_line_ != nullptr) status_line_->show(column_);
}

void VirtualConsole::flush() {
    out_.flush();
    last_flush_ = std::chrono::steady_clock::now();
}

void VirtualConsole::flush_if_due() {
    if (std::chrono::steady_clock::now() - last_flush_ >= FLUSH_INTERVAL) flush();
}

void VirtualConsole::line_ended_elsewhere() {
    line_end_.saw("\n", 1);
    column_ = 0;
}

void VirtualConsole::end_last_line() {
    if (line_open()) write("\n", 1);
    flush();
}

void VirtualConsole::print_string(const char* text) {
    write(text, dollar_terminated_length(text));
}

void VirtualConsole::print_char(char c) {
    write(&c, 1);
}

std::uint8_t VirtualConsole::read_line(std::uint8_t max_bytes, char* dest) {
    flush();
    if (ctrl_break_.platform_break_pending()) platform_break();
    // One byte is kept for the closing CR, which the returned count leaves out: with max_bytes 5,
    // four characters are stored and further ones read but dropped.
    const std::size_t limit = max_bytes > 0 ? max_bytes - 1u : 0u;
    std::size_t count = 0;
    bool got_any = false;
    for (;;) {
        const int c = in_.get();
        if (c == std::istream::traits_type::eof()) {
            // Input that ends after some characters still returns them as a line.
            if (!got_any) platform_break();
            break;
        }
        got_any = true;
        if (c == '\n') break;
        if (c == '\r') {
            // Takes CR LF as one ending; a left-over LF would read as an empty line next time.
            if (in_.peek() == '\n') in_.get();
            break;
        }
        if (count < limit) dest[count++] = static_cast<char>(c);
    }
    if (max_bytes > 0) dest[count] = '\r';
    return static_cast<std::uint8_t>(count);
}

void VirtualConsole::platform_break() {
    write(PLATFORM_BREAK_ECHO, sizeof PLATFORM_BREAK_ECHO - 1);
    flush();
    end_process_now(PLATFORM_BREAK_CODE);
}

}  // namespace talverin
