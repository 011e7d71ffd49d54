#pragma once
// The trees the builder refuses before anything is sent. None returns: each
// prints its message and leaves through exit_restoring.

#include <cstdint>

#include "platform/dos_error.h"

namespace talverin {

struct Program;

[[noreturn]] void refuse_too_many_entries(Program& program);
[[noreturn]] void refuse_no_files(Program& program);
// The refused path is path_buffer up to `path_length`, then `tail` (an
// entry's component that could not be written there).
[[noreturn]] void refuse_long_path(Program& program, std::uint8_t path_length, const char* tail,
                                   std::uint8_t tail_length);
// The directory is path_buffer up to `path_length`; its listing failed
// with `code`.
[[noreturn]] void refuse_unreadable_directory(Program& program, std::uint8_t path_length, DosError code);
[[noreturn]] void refuse_large_file(Program& program, std::uint8_t path_length, const char* tail,
                                    std::uint8_t tail_length);

}  // namespace talverin
