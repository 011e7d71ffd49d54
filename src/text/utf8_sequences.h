#pragma once
// Where a byte string is well-formed UTF-8: the sequences RFC 3629 allows,
// so no overlong form, no surrogate (U+D800..U+DFFF) and nothing above
// U+10FFFF. Host names, paths and environment values are bytes; these
// decide which of them can be shown or written as text as they are.

#include <cstddef>
#include <string_view>

namespace talverin {

struct Utf8Sequence {
    std::size_t length = 0;  // 0: the byte at `at` starts no well-formed sequence
    char32_t code_point = 0;
};

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at);

bool is_utf8(std::string_view bytes);

}  // namespace talverin
