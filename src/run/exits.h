#pragma once
// Every way out of the program. None of these returns: each puts back what
// the program changed outside itself and ends the process (run/top_level.h).

#include <cstdint>

namespace talverin {

struct Program;

inline constexpr std::uint8_t EXIT_OK = 0;
inline constexpr std::uint8_t EXIT_BREAK = 1;
inline constexpr std::uint8_t EXIT_ERROR = 255;

[[noreturn]] void exit_completed(Program& program);
[[noreturn]] void exit_restoring(Program& program);
[[noreturn]] void exit_plain(Program& program, const char* message);
[[noreturn]] void exit_bad_parameter(Program& program);
// The Ctrl-Break abort, in its two entries: during automatic detection (no
// port selected yet, every recorded port put back) and for every other wait.
[[noreturn]] void abort_on_break_detection(Program& program);
[[noreturn]] void abort_on_break_port(Program& program);
[[noreturn]] void end_process(Program& program, std::uint8_t code);
// The abort's last steps, at the top-level resume point, once every call in
// progress has been abandoned.
[[noreturn]] void finish_break_abort(Program& program);

}  // namespace talverin
