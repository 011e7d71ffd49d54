#pragma once
// The header-and-table block of the card image and the arithmetic between
// its block positions and ImageOffsets.

#include <array>
#include <cstdint>

#include "image/card_records.h"

namespace talverin {

using ImageOffset = std::uint32_t;

struct CardImage {
    CardImage();

    // Header at position 0, table slots from position 32; zero except for
    // the header's initial values.
    std::array<std::uint8_t, CARD_BLOCK_SIZE> block{};
    // 16 or 0, fixed before the scan.
    std::uint16_t reserved_size = 0;

    std::uint8_t* at(std::uint16_t position) { return block.data() + position; }
    const std::uint8_t* at(std::uint16_t position) const { return block.data() + position; }
};

// From the header's attribute_type and attribute_capacity.
std::uint16_t reserved_size_of(const CardImage& image);

// Offsets into the table stay below 65,536, so the sums wrap in 16 bits.
inline std::uint16_t to_image_offset(const CardImage& image, std::uint16_t position) {
    return static_cast<std::uint16_t>(position + image.reserved_size);
}
inline std::uint16_t to_block_position(const CardImage& image, ImageOffset offset) {
    return static_cast<std::uint16_t>(offset - image.reserved_size);
}

void write_placement_record(std::uint8_t* record, ImageOffset offset, std::uint32_t size);

}  // namespace talverin
