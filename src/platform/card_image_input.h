#pragma once
// A card image file that a run sends instead of a tree: what the program
// needs of it before the walk. The files' data stay in the image; the run's
// Files serves them by their card paths.

#include <cstdint>
#include <span>

namespace talverin {

struct CardImageInput {
    // 16 or 0: where the header lies in the image.
    std::uint16_t reserved_size = 0;
    // The header and the table, from the header's first byte to data_start,
    // as they were checked.
    std::span<const std::uint8_t> header_and_table;
};

}  // namespace talverin
