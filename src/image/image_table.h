#pragma once
// A card image file's header and table, taken into the table area where a
// scan would have written them, so that the one walk sends the image's own
// table, offsets and totals.

#include <cstdint>

#include "platform/card_image_input.h"

namespace talverin {

struct Program;

// Returns the block position of the table's end. The file paths the walk
// builds then begin at the card's root ("\DOCS\BIG.DAT"). The image must
// have been checked: a table with at least its terminator, within the
// table area; a caller that hands over less is a fault of this program's
// own (program_fault: std::logic_error on Linux).
std::uint16_t take_card_image(Program& program, const CardImageInput& image);

}  // namespace talverin
