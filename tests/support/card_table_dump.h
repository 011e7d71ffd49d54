#pragma once
// A card directory table written out slot by slot, one line each, so that a
// test can state a whole table as literal lines:
//   "<position> <NAME.EXT> <attribute hex> <offset> <size>"  an entry
//   "<position> link <parent_entry>"                          a link entry
//   "<position> end"                                          a terminator

#include <cstdint>
#include <string>
#include <vector>

namespace talverin::testing {

// From block position 32 up to `table_end`, read from the bytes alone.
std::vector<std::string> dump_card_table(const std::uint8_t* block, std::uint16_t table_end);

}  // namespace talverin::testing
