#pragma once
// Console services: "$"-terminated output, one character, line input.

#include <cstddef>
#include <cstdint>

namespace talverin {

// The length of a "$"-terminated message. NULs are part of a message, so
// only the "$" ends it.
inline std::size_t dollar_terminated_length(const char* text) {
    std::size_t length = 0;
    while (text[length] != '$') ++length;
    return length;
}

class Console {
public:
    virtual ~Console() = default;
    // Writes `text` up to, not including, its first '$'.
    virtual void print_string(const char* text) = 0;
    virtual void print_char(char c) = 0;
    // Buffered line input: takes at most max_bytes - 1 characters into
    // `dest`, follows them with CR and returns their count. Echo and editing
    // are the platform's. At end of input the platform's own break handling
    // ends the process.
    virtual std::uint8_t read_line(std::uint8_t max_bytes, char* dest) = 0;
};

}  // namespace talverin
