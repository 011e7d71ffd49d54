#pragma once
// The image that a scanned tree makes must fit the card before anything of
// it is sent.

#include <cstdint>

namespace talverin {

struct Program;

// From the table the scan wrote (up to block position `table_end`): the
// ImageOffset just past the last file's data, in full.
std::uint64_t image_end_of_table(const Program& program, std::uint16_t table_end);

// Refuses, with its message and exit_restoring, an image whose end lies
// beyond the common memory capacity the command line gave (0: not given),
// or beyond what a 32-bit ImageOffset can reach.
void refuse_if_over_capacity(Program& program, std::uint16_t table_end);

// Without a capacity only the 32-bit bound is checked, so an image larger
// than the largest card /Y can name is sent all the same: the platform is
// told of it, which can say so before the run waits for a device.
void tell_if_beyond_largest_card(Program& program, std::uint16_t table_end);

}  // namespace talverin
