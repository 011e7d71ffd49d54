#include "card_files/card_check.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "card_files/card_fields.h"
#include "image/card_records.h"
#include "image/little_endian.h"

namespace talverin::cardimg {
namespace {

// The listing never gives a volume label (0x08), nor bits 0x40 and 0x80.
constexpr std::uint8_t ATTR_NEVER_LISTED = 0xC8;
constexpr std::size_t ENTRY_RESERVED = 0x1A;
constexpr std::size_t LINK_RESERVED = 0x05;

std::string hex(std::uint32_t value, int digits = 2) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

bool all_zero(const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

class Checker {
public:
    explicit Checker(const CardModel& model) : model_(model) {}

    Faults run() {
        faults_ = model_.read_faults;
        if (!model_.header_read) return faults_;
        check_header();
        if (model_.table_complete) check_table_end();
        for (const CardTable& table : model_.tables) check_table(table);
        if (model_.table_complete) check_data();
        return faults_;
    }

private:
    void fault(const char* kind, std::uint32_t at, const std::string& where, const std::string& text) {
        faults_.push_back(Fault{kind, at, where, text});
    }

    void check_header() {
        const std::uint8_t* header = model_.header.data();
        const std::uint32_t base = model_.reserved_size;
        const std::uint8_t signature = header[HEADER_SIGNATURE];
        if (signature == 0x00) {
            // Received: only the totals were sent, every other byte stays zero.
            std::string offsets;
            std::uint32_t first = 0;
            for (std::size_t i = 0; i < CARD_HEADER_SIZE; ++i) {
                if (i >= HEADER_DATA_START && i < HEADER_DATA_START + IMAGE_TOTALS_SIZE) continue;
                if (header[i] == 0) continue;
                if (offsets.empty()) first = base + static_cast<std::uint32_t>(i);
                offsets += ' ';
                offsets += hex(static_cast<std::uint32_t>(i));
            }
            if (!offsets.empty()) {
                fault("header-bytes", first, "header",
                      "bytes" + offsets + " are not zero in a header without its signature");
            }
            return;
        }
        if (signature != CARD_SIGNATURE) {
            fault("header-signature", base, "header",
                  "the signature is " + hex(signature) + ", neither 0xA5 nor 0x00 (received image)");
            return;
        }
        if (!all_zero(header + 0x01, 11) || !all_zero(header + 0x1E, 2)) {
            fault("header-bytes", base, "header", "a reserved byte of the header is not zero");
        }
        if (read_le32(header + HEADER_COMMON_PAGE_SIZE) != 1) {
            fault("header-bytes", base + static_cast<std::uint32_t>(HEADER_COMMON_PAGE_SIZE), "header",
                  "common_page_size is " + std::to_string(read_le32(header + HEADER_COMMON_PAGE_SIZE)) +
                      ", not 1");
        }
        const bool area = header[HEADER_ATTRIBUTE_TYPE] == ATTRIBUTE_TYPE_NOT_GIVEN ||
                          read_le16(header + HEADER_ATTRIBUTE_CAPACITY) <= 6;
        const std::uint32_t expected = area ? 16 : 0;
        if (model_.reserved_size != expected) {
            fault("reserved-size", base + static_cast<std::uint32_t>(HEADER_ATTRIBUTE_CAPACITY), "header",
                  "the card parameters call for a reserved area of " + std::to_string(expected) +
                      " bytes, the table lies behind one of " + std::to_string(model_.reserved_size));
        }
    }

    void check_table_end() {
        const std::uint32_t field = model_.reserved_size + static_cast<std::uint32_t>(HEADER_DATA_START);
        if (model_.data_start != model_.table_end) {
            fault("data-start", field, "header",
                  "data_start is " + std::to_string(model_.data_start) + ", the table ends at " +
                      std::to_string(model_.table_end));
        }
    }

    void check_table(const CardTable& table) {
        const bool root = !table.owner;
        const std::string where = root ? std::string("\\") : owner_path(table);
        if (!root) check_link(table, where);
        if (table.entries.empty()) {
            fault("empty-table", table.position, where,
                  root ? "the root table holds no entry; an empty table is written as nothing"
                       : "the sub-table holds no entry; an empty subdirectory has none");
        }
        // The terminator of a table that was read to its end.
        const std::uint32_t end = table.position + table.length;
        if (!all_zero(table.terminator.data(), TABLE_TERMINATOR_SIZE)) {
            fault("terminator", end - static_cast<std::uint32_t>(TABLE_TERMINATOR_SIZE), where,
                  "the terminator's 16 bytes are not all zero");
        }
        bool directory_seen = false;
        std::set<std::string> names;
        for (const CardEntry& entry : table.entries) {
            if (entry.is_directory()) {
                directory_seen = true;
            } else if (directory_seen) {
                fault("entry-order", entry.position, entry.path, "a file entry follows a subdirectory entry");
            }
            check_entry(entry, names);
        }
    }

    std::string owner_path(const CardTable& table) const {
        for (const CardTable& other : model_.tables) {
            for (const CardEntry& entry : other.entries) {
                if (entry.position == *table.owner) return entry.path;
            }
        }
        return "table";
    }

    void check_link(const CardTable& table, const std::string& where) {
        const std::uint32_t parent = read_le32(table.link.data() + LINK_PARENT_ENTRY);
        if (parent != *table.owner) {
            fault("link-parent", table.position + static_cast<std::uint32_t>(LINK_PARENT_ENTRY), where,
                  "parent_entry is " + std::to_string(parent) + ", the entry that names the sub-table is at " +
                      std::to_string(*table.owner));
        }
        if (!all_zero(table.link.data() + LINK_RESERVED, CARD_LINK_SIZE - LINK_RESERVED)) {
            fault("link-reserved", table.position + static_cast<std::uint32_t>(LINK_RESERVED), where,
                  "the link entry's reserved bytes are not zero");
        }
    }

    void check_entry(const CardEntry& entry, std::set<std::string>& names) {
        const std::uint8_t* raw = entry.raw.data();
        const auto name = plain_short_name(raw);
        if (!name) {
            fault("name", entry.position, entry.path, "the name is not a plain 8.3 name");
        } else if (!names.insert(*name).second) {
            fault("duplicate-name", entry.position, entry.path, "the name stands twice in one directory");
        }
        if ((entry.attribute & ATTR_NEVER_LISTED) != 0) {
            fault("attribute", entry.position + static_cast<std::uint32_t>(ENTRY_ATTRIBUTE), entry.path,
                  "attribute " + hex(entry.attribute) + " has bits no listing gives (0x08, 0x40, 0x80)");
        }
        for (const StampField& field : STAMP_FIELD) {
            const std::uint8_t byte = raw[field.offset];
            if (!decode_stamp_byte(byte, field)) {
                fault("stamp", entry.position + static_cast<std::uint32_t>(field.offset), entry.path,
                      std::string(field.name) + " " + hex(byte) + " is not packed BCD of 0 to " +
                          std::to_string(field.max) + (field.even ? ", even" : ""));
            }
        }
        if (!all_zero(raw + ENTRY_RESERVED, CARD_ENTRY_SIZE - ENTRY_RESERVED)) {
            fault("entry-reserved", entry.position + static_cast<std::uint32_t>(ENTRY_RESERVED), entry.path,
                  "the entry's last six bytes are not zero");
        }
        if (entry.is_directory()) check_directory(entry);
    }

    void check_directory(const CardEntry& entry) {
        const std::uint32_t offset_at = entry.position + static_cast<std::uint32_t>(ENTRY_OFFSET);
        const std::uint32_t size_at = entry.position + static_cast<std::uint32_t>(ENTRY_SIZE);
        if (!entry.has_sub_table()) {
            if (entry.size != 0) {
                fault("subdir-size", size_at, entry.path,
                      "size " + hex(entry.size, 8) + ": its low 16 bits mark it empty, the rest is not zero");
            }
            if (entry.layout_offset && entry.offset != *entry.layout_offset) {
                fault("empty-dir-offset", offset_at, entry.path,
                      "offset " + std::to_string(entry.offset) + ", the table stood at " +
                          std::to_string(*entry.layout_offset) + " when the empty subdirectory was found");
            }
            return;
        }
        if (!entry.sub_table) return;  // the reading stopped before it
        const CardTable& table = model_.tables[*entry.sub_table];
        if (entry.offset != table.position) {
            fault("subdir-offset", offset_at, entry.path,
                  "offset " + std::to_string(entry.offset) + ", its sub-table lies at " +
                      std::to_string(table.position));
        }
        if (entry.size != table.length) {
            fault("subdir-size", size_at, entry.path,
                  "size " + std::to_string(entry.size) + ", its sub-table is " + std::to_string(table.length) +
                      " bytes long");
        }
    }

    // Files lie back to back from data_start, in the order of the walk: the
    // layout order of the tables, which is the walk's depth-first order.
    void check_data() {
        std::uint64_t expected = model_.data_start;
        for (const CardTable& table : model_.tables) {
            for (const CardEntry& entry : table.entries) {
                if (entry.is_directory()) continue;
                if (entry.offset != expected) {
                    fault("file-offset", entry.position + static_cast<std::uint32_t>(ENTRY_OFFSET), entry.path,
                          "offset " + std::to_string(entry.offset) + ", the data before it ends at " +
                              std::to_string(expected));
                }
                const std::uint64_t end = static_cast<std::uint64_t>(entry.offset) + entry.size;
                if (end > model_.file_size) {
                    fault("file-beyond-end", entry.position + static_cast<std::uint32_t>(ENTRY_SIZE), entry.path,
                          "its data end at " + std::to_string(end) + ", the file ends at " +
                              std::to_string(model_.file_size));
                }
                expected = end;
            }
        }
        const std::uint32_t field = model_.reserved_size + static_cast<std::uint32_t>(HEADER_IMAGE_END);
        if (model_.image_end != expected) {
            fault("image-end", field, "header",
                  "image_end is " + std::to_string(model_.image_end) + ", the file data end at " +
                      std::to_string(expected));
        }
        if (model_.image_end > model_.file_size) {
            fault("truncated", static_cast<std::uint32_t>(model_.file_size), "header",
                  "the file ends at " + std::to_string(model_.file_size) + ", before image_end " +
                      std::to_string(model_.image_end));
        } else if (model_.image_end < model_.file_size) {
            fault("trailing-bytes", model_.image_end, "header",
                  std::to_string(model_.file_size - model_.image_end) + " bytes follow image_end");
        }
    }

    const CardModel& model_;
    Faults faults_;
};

}  // namespace

std::string fault_line(const Fault& fault) {
    return fault.kind + " at " + std::to_string(fault.at) + " " + fault.where + ": " + fault.text;
}

Faults check_card(const CardModel& model) { return Checker(model).run(); }

}  // namespace talverin::cardimg
