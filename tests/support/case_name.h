#pragma once
// A parameterised test's case named by the words that describe it, in the
// letters, digits and '_' that gtest takes: "the link opening" becomes
// TheLinkOpening.

#include <cctype>
#include <string>
#include <string_view>

namespace talverin::testing {

inline std::string joined_words(std::string_view words) {
    std::string name;
    bool word_start = true;
    for (const char c : words) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(byte)) : c;
        word_start = false;
    }
    return name;
}

}  // namespace talverin::testing
