#include "card_files/console_lines.h"

namespace talverin::cardimg {

void ConsoleLines::print_string(const char* text) {
    const std::size_t length = dollar_terminated_length(text);
    for (std::size_t i = 0; i < length; ++i) print_char(text[i]);
}

void ConsoleLines::print_char(char c) {
    if (c == '\n' || c == '\r') {
        flush();
    } else if (c != '\a') {
        line_ += c == '\0' ? ' ' : c;
    }
}

std::uint8_t ConsoleLines::read_line(std::uint8_t, char* dest) {
    dest[0] = '\r';
    return 0;
}

void ConsoleLines::flush() {
    if (line_.empty()) return;
    std::string line = "cardimg: ";
    line += line_;
    line += '\n';
    lines_ += line;
    out_ << line << std::flush;
    line_.clear();
}

}  // namespace talverin::cardimg
