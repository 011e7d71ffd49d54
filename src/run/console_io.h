#pragma once
// Console helpers shared by every subsystem.

#include <cstdint>

namespace talverin {

struct Program;

// Prints a "$"-terminated message in one platform call.
void print_message(Program& program, const char* message);
void print_newline(Program& program);
std::uint8_t read_line(Program& program, std::uint8_t max_bytes, char* dest);

}  // namespace talverin
