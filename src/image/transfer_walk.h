#pragma once
// The builder's second pass: gives every file its place in the image and
// sends the image as its fixed sequence of transfer requests.

#include <cstdint>

namespace talverin {

struct Program;

// `table_end`: the block position the scan returned.
void send_card_image(Program& program, std::uint16_t table_end);

}  // namespace talverin
