#pragma once
// Byte layouts of the card image records: sizes and field offsets.

#include <cstddef>
#include <cstdint>

namespace talverin {

// CardHeader, 32 bytes; attribute_capacity sits at an odd offset.
inline constexpr std::size_t CARD_HEADER_SIZE = 32;
inline constexpr std::size_t HEADER_SIGNATURE = 0x00;
inline constexpr std::size_t HEADER_COMMON_CAPACITY = 0x0C;     // 16-bit, K bytes
inline constexpr std::size_t HEADER_COMMON_TYPE = 0x0E;         // 8-bit
inline constexpr std::size_t HEADER_ATTRIBUTE_CAPACITY = 0x0F;  // 16-bit, bytes
inline constexpr std::size_t HEADER_ATTRIBUTE_TYPE = 0x11;      // 8-bit
inline constexpr std::size_t HEADER_DATA_START = 0x12;          // 16-bit ImageOffset
inline constexpr std::size_t HEADER_IMAGE_END = 0x14;           // 32-bit ImageOffset
inline constexpr std::size_t HEADER_COMMON_PAGE_SIZE = 0x18;    // 32-bit
inline constexpr std::size_t HEADER_ATTRIBUTE_PAGE_SIZE = 0x1C; // 16-bit

inline constexpr std::uint8_t CARD_SIGNATURE = 0xA5;
inline constexpr std::uint8_t ATTRIBUTE_TYPE_NOT_GIVEN = 0xFF;

// ImageTotals: the header bytes from data_start to the end of image_end.
inline constexpr std::size_t IMAGE_TOTALS_SIZE = 6;

// CardDirEntry, 32 bytes.
inline constexpr std::size_t CARD_ENTRY_SIZE = 32;
inline constexpr std::size_t ENTRY_NAME = 0x00;  // 8 bytes, blank-padded
inline constexpr std::size_t ENTRY_NAME_LENGTH = 8;
inline constexpr std::size_t ENTRY_EXT = 0x08;  // 3 bytes, blank-padded
inline constexpr std::size_t ENTRY_EXT_LENGTH = 3;
inline constexpr std::size_t ENTRY_ATTRIBUTE = 0x0B;
inline constexpr std::size_t ENTRY_SECONDS = 0x0C;  // the six stamp bytes are packed BCD
inline constexpr std::size_t ENTRY_MINUTES = 0x0D;
inline constexpr std::size_t ENTRY_HOURS = 0x0E;
inline constexpr std::size_t ENTRY_DAY = 0x0F;
inline constexpr std::size_t ENTRY_MONTH = 0x10;
inline constexpr std::size_t ENTRY_YEAR = 0x11;
inline constexpr std::size_t ENTRY_OFFSET = 0x12;  // 32-bit ImageOffset
inline constexpr std::size_t ENTRY_SIZE = 0x16;    // 32-bit

// CardLinkEntry, 32 bytes: the first slot of every sub-table.
inline constexpr std::size_t CARD_LINK_SIZE = 32;
inline constexpr std::size_t LINK_MARK_BYTE = 0x00;
inline constexpr std::size_t LINK_PARENT_ENTRY = 0x01;  // 32-bit ImageOffset
inline constexpr std::uint8_t LINK_MARK = 0x01;

// A table ends with 16 zero bytes.
inline constexpr std::size_t TABLE_TERMINATOR_SIZE = 16;

// PlacementRecord, 8 bytes.
inline constexpr std::size_t PLACEMENT_RECORD_SIZE = 8;
inline constexpr std::size_t PLACEMENT_OFFSET = 0x00;  // 32-bit ImageOffset
inline constexpr std::size_t PLACEMENT_SIZE = 0x04;    // 32-bit

// The header and the table live in one block: header at 0, first slot at 32.
inline constexpr std::size_t TABLE_AREA_SIZE = 32768;
inline constexpr std::size_t TABLE_START = CARD_HEADER_SIZE;
inline constexpr std::size_t CARD_BLOCK_SIZE = CARD_HEADER_SIZE + TABLE_AREA_SIZE;

}  // namespace talverin
