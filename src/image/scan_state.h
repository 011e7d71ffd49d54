#pragma once
// Where the tree scan stands: its write position in the table area, its
// marks in path_buffer and the results of its latest directory scan.

#include <cstdint>

#include "image/card_records.h"

namespace talverin {

// Position 0 holds the header, so no entry can stand there.
inline constexpr std::uint16_t NO_ENTRY = 0;

struct ScanState {
    std::uint16_t write_pos = TABLE_START;
    std::uint8_t root_end = 0;
    std::uint8_t dir_end = 0;
    std::uint8_t entry_end = 0;
    std::uint16_t current_entry = NO_ENTRY;
    std::uint16_t subdir_count = 0;
    std::uint16_t first_subdir = NO_ENTRY;
    // Files and directories written so far, for the refusal of a table
    // that runs out.
    std::uint16_t entries_taken = 0;
};

}  // namespace talverin
