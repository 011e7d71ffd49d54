#pragma once
// The builder's second pass: gives every file its place in the image and
// sends the image as its fixed sequence of transfer requests.

#include <cstdint>

#include "image/placement_walk.h"

namespace talverin {

struct Program;

// `table_end`: the block position the table ends at. With
// Offsets::RECORDED the table and the totals go as an image file holds
// them.
void send_card_image(Program& program, std::uint16_t table_end, Offsets offsets = Offsets::PLACED);

}  // namespace talverin
