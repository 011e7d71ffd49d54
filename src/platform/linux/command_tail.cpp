#include "platform/linux/command_tail.h"

#include <algorithm>

namespace talverin {

CommandTail CommandTail::from(const char* chars, std::size_t count) {
    CommandTail tail;
    count = std::min(count, MAX_CHARS);
    std::copy_n(chars, count, tail.text.begin());
    tail.text[count] = '\r';
    tail.length = static_cast<std::uint8_t>(count);
    return tail;
}

std::optional<CommandTail> build_command_tail(const std::vector<std::string>& words,
                                              const DosPathRewriter& rewrite) {
    std::string joined;
    for (const std::string& word : words) {
        joined += ' ';
        std::optional<std::string> dos_form;
        if (rewrite && word != "/" && word.find('/') != std::string::npos) dos_form = rewrite(word);
        joined += dos_form ? *dos_form : word;
        if (joined.size() > CommandTail::MAX_CHARS) return std::nullopt;
    }
    return CommandTail::from(joined.data(), joined.size());
}

}  // namespace talverin
