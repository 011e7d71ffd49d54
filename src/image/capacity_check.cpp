#include "image/capacity_check.h"

#include <cstdint>

#include "run/console_io.h"
#include "run/exits.h"
#include "run/program.h"
#include "image/card_records.h"
#include "image/image_messages.h"
#include "image/little_endian.h"
#include "platform/directory_listing.h"

namespace talverin {

namespace {

constexpr std::uint64_t BYTES_PER_K = 1024;
constexpr std::uint64_t LARGEST_IMAGE_END = UINT32_MAX;
// /Y keeps 16 bits of K bytes.
constexpr std::uint64_t LARGEST_NAMED_CARD = std::uint64_t{UINT16_MAX} * BYTES_PER_K;

}  // namespace

std::uint64_t image_end_of_table(const Program& program, std::uint16_t table_end) {
    const CardImage& image = program.image;
    // 64 bits wide, so file sizes that together pass 4 GB are still counted in full.
    std::uint64_t end = to_image_offset(image, table_end);
    // The tables lie one behind another, so a straight pass meets the sub-tables too, without
    // following links.
    std::uint16_t cursor = TABLE_START;
    while (cursor < table_end) {
        const std::uint8_t* slot = image.at(cursor);
        if (slot[0] == 0x00) {
            cursor = static_cast<std::uint16_t>(cursor + TABLE_TERMINATOR_SIZE);
            continue;
        }
        if (slot[LINK_MARK_BYTE] != LINK_MARK && (slot[ENTRY_ATTRIBUTE] & ATTR_DIRECTORY) == 0) {
            end += read_le32(slot + ENTRY_SIZE);
        }
        cursor = static_cast<std::uint16_t>(cursor + CARD_ENTRY_SIZE);
    }
    return end;
}

void refuse_if_over_capacity(Program& program, std::uint16_t table_end) {
    const std::uint64_t end = image_end_of_table(program, table_end);
    // /Y:64M stores 0 in the 16 bits: no capacity was given. Without one,
    // the offsets of a larger image would wrap.
    const std::uint64_t capacity_k = read_le16(program.image.at(HEADER_COMMON_CAPACITY));
    // A field of 512 gives 524,288 bytes; an end exactly at the capacity still fits.
    const std::uint64_t capacity = capacity_k != 0 ? capacity_k * BYTES_PER_K : LARGEST_IMAGE_END;
    if (end <= capacity) return;
    print_message(program, MSG_IMAGE_TOO_LARGE);
    program.platform.notices.image_too_large(end, capacity);
    exit_restoring(program);
}

void tell_if_beyond_largest_card(Program& program, std::uint16_t table_end) {
    if (read_le16(program.image.at(HEADER_COMMON_CAPACITY)) != 0) return;
    const std::uint64_t end = image_end_of_table(program, table_end);
    if (end > LARGEST_NAMED_CARD) program.platform.notices.image_beyond_largest_card(end, LARGEST_NAMED_CARD);
}

}  // namespace talverin
