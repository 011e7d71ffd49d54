#pragma once
// The program's console when cardimg runs the program's scan: what the
// program would print (a refusal, a bad switch) goes to a Linux stream as
// plain lines, each behind cardimg's name: no bell, NULs as blanks, a line
// for each run of text between line breaks.

#include <ostream>
#include <string>

#include "platform/console.h"

namespace talverin::cardimg {

class ConsoleLines final : public Console {
public:
    explicit ConsoleLines(std::ostream& out) : out_(out) {}

    void print_string(const char* text) override;
    void print_char(char c) override;
    // Nothing is read from this console: a line read is empty.
    std::uint8_t read_line(std::uint8_t max_bytes, char* dest) override;

    // Writes out the line begun, which no line break has ended yet.
    void flush();
    // Every line so far, each with its line end, as written.
    const std::string& lines() const { return lines_; }

private:
    std::ostream& out_;
    std::string line_;
    std::string lines_;
};

}  // namespace talverin::cardimg
