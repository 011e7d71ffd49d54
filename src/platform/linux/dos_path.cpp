#include "platform/linux/dos_path.h"

#include "platform/linux/dos_match.h"

namespace talverin {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

DosPath parse_dos_path(std::string_view text) {
    DosPath path;
    if (text.size() >= 2 && text[1] == ':') {
        const char letter = dos_upper(text[0]);
        if (letter >= 'A' && letter <= 'Z') {
            path.drive = letter;
            text.remove_prefix(2);
        }
    }
    path.from_root = !text.empty() && is_separator(text.front());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end])) ++end;
        if (end > start && !path.components.push_back(text.substr(start, end - start))) path.too_deep = true;
        start = end + 1;
    }
    return path;
}

}  // namespace talverin
