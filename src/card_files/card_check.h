#pragma once
// Checks a card image against the rules of its layout: header totals,
// table structure, links, entries and the placement of the file data.

#include "card_files/card_model.h"

namespace talverin::cardimg {

// Every fault, in image order within each group; none for a sound image.
Faults check_card(const CardModel& model);

}  // namespace talverin::cardimg
