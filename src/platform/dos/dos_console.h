#pragma once
// The console through DOS: AH=09h for a "$"-terminated string, AH=02h for a
// character, AH=0Ah for a typed line.

#include "platform/console.h"

namespace talverin::dos {

class DosConsole final : public Console {
public:
    void print_string(const char* text) override;
    void print_char(char c) override;
    // A line typed at the keyboard comes through AH=0Ah, which echoes and
    // edits it. From a file (input redirected) the line is read as bytes up
    // to CR or LF, without the echo that AH=0Ah would write into the output
    // and without its endless wait at the end of the file; a file that has
    // ended gives what a Ctrl-C at the prompt gives.
    std::uint8_t read_line(std::uint8_t max_bytes, char* dest) override;
};

}  // namespace talverin::dos
