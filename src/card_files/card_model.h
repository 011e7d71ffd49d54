#pragma once
// A card image as read from its bytes: the reserved area chosen, the header
// totals, and every table of the directory table in layout order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card_files/card_fault.h"

namespace talverin::cardimg {

using Bytes = std::vector<std::uint8_t>;

struct CardEntry {
    std::uint32_t position = 0;  // ImageOffset of its slot
    std::array<std::uint8_t, 32> raw{};
    std::uint8_t attribute = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string path;  // \SUB\C.DAT, from the raw name bytes made printable
    // Directory entries: where the layout says their sub-table lies, or for
    // an empty one the end of the tables laid out before it; none when the
    // reading stopped before it got there.
    std::optional<std::uint32_t> layout_offset;
    // Index into CardModel::tables of its sub-table, when it has one.
    std::optional<std::size_t> sub_table;

    bool is_directory() const;
    // Empty subdirectories carry no sub-table: the low 16 bits of size are 0.
    bool has_sub_table() const { return is_directory() && (size & 0xFFFFu) != 0; }
};

struct CardTable {
    std::uint32_t position = 0;  // of its link entry; of its first slot for the root
    std::uint32_t length = 0;    // link entry, entries and terminator
    std::optional<std::uint32_t> owner;  // ImageOffset of the entry that names it
    std::array<std::uint8_t, 32> link{};  // the link entry as read (sub-tables)
    std::array<std::uint8_t, 16> terminator{};
    std::vector<CardEntry> entries;
};

enum class ReservedFrom { TABLE_POSITION, HEADER_FIELD, OPTION };

struct CardModel {
    std::size_t file_size = 0;
    std::uint32_t reserved_size = 16;
    ReservedFrom reserved_from = ReservedFrom::TABLE_POSITION;
    bool header_read = false;  // false: the file ends inside the header
    std::array<std::uint8_t, 32> header{};
    std::uint16_t data_start = 0;
    std::uint32_t image_end = 0;
    std::uint32_t table_start = 0;
    // The table was read to its last terminator (or is empty); then
    // table_end is where it ends.
    bool table_complete = false;
    std::uint32_t table_end = 0;
    // tables[0] is the root table, unless the root holds nothing.
    std::vector<CardTable> tables;
    // Faults that stopped the reading of the table.
    Faults read_faults;

    std::uint32_t table_length() const { return table_end - table_start; }
};

}  // namespace talverin::cardimg
