/*
 * Passes messages and line input to the platform's console, so that callers need to hold only the
 * Program.
 */
#include "run/console_io.h"

#include "run/messages.h"
#include "run/program.h"

namespace talverin {

void print_message(Program& program, const char* message) {
    program.platform.console.print_string(message);
}

void print_newline(Program& program) {
    print_message(program, MSG_NEWLINE);
}

std::uint8_t read_line(Program& program, std::uint8_t max_bytes, char* dest) {
    return program.platform.console.read_line(max_bytes, dest);
}

}  // namespace talverin
