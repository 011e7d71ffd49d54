#include "platform/virtual/virtual_console.h"


#include "platform/process.h"

namespace talverin {

void VirtualConsole::print_string(const char* text) {
    out_.write(text, static_cast<std::streamsize>(dollar_terminated_length(text)));
    out_.flush();
}

void VirtualConsole::print_char(char c) {
    out_.put(c);
    out_.flush();
}

std::uint8_t VirtualConsole::read_line(std::uint8_t max_bytes, char* dest) {
    if (ctrl_break_.platform_break_pending()) platform_break();
    const std::size_t limit = max_bytes > 0 ? max_bytes - 1u : 0u;
    std::size_t count = 0;
    bool got_any = false;
    for (;;) {
        const int c = in_.get();
        if (c == std::istream::traits_type::eof()) {
            if (!got_any) platform_break();
            break;
        }
        got_any = true;
        if (c == '\n') break;
        if (c == '\r') {
            if (in_.peek() == '\n') in_.get();
            break;
        }
        if (count < limit) dest[count++] = static_cast<char>(c);
    }
    if (max_bytes > 0) dest[count] = '\r';
    return static_cast<std::uint8_t>(count);
}

void VirtualConsole::platform_break() {
    out_ << PLATFORM_BREAK_ECHO;
    out_.flush();
    end_process_now(PLATFORM_BREAK_CODE);
}

}  // namespace talverin
