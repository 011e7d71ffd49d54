/*
 * Sets up an empty header block and derives from its attribute fields how many bytes lie before
 * the block in the image. That size shifts the conversions between block positions and
 * ImageOffsets, so it has to be settled before offsets are written.
 */
#include "image/card_image.h"

#include "image/little_endian.h"

namespace talverin {

CardImage::CardImage() {
    block[HEADER_SIGNATURE] = CARD_SIGNATURE;
    block[HEADER_ATTRIBUTE_TYPE] = ATTRIBUTE_TYPE_NOT_GIVEN;
    write_le32(at(HEADER_COMMON_PAGE_SIZE), 1);
    write_le16(at(HEADER_ATTRIBUTE_PAGE_SIZE), 1);
}

std::uint16_t reserved_size_of(const CardImage& image) {
    const std::uint8_t attribute_type = image.block[HEADER_ATTRIBUTE_TYPE];
    const std::uint16_t attribute_capacity = read_le16(image.at(HEADER_ATTRIBUTE_CAPACITY));
    std::uint16_t size = 10;
    if (attribute_type != ATTRIBUTE_TYPE_NOT_GIVEN && attribute_capacity > 6) size = 0;
    // Rounds up to a multiple of 16: 10 becomes 26 & ~15 = 16, while 0 stays 0.
    if (size % 16 != 0) size = static_cast<std::uint16_t>((size + 16) & ~0x0F);
    return size;
}

void write_placement_record(std::uint8_t* record, ImageOffset offset, std::uint32_t size) {
    write_le32(record + PLACEMENT_OFFSET, offset);
    write_le32(record + PLACEMENT_SIZE, size);
}

}  // namespace talverin
