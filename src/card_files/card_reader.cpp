#include "card_files/card_reader.h"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "card_files/card_fields.h"
#include "image/card_records.h"
#include "image/little_endian.h"

namespace talverin::cardimg {
namespace {

class TableReader {
public:
    TableReader(std::span<const std::uint8_t> head, CardModel& model)
        : head_(head), model_(model), area_end_(model.table_start + TABLE_AREA_SIZE) {}

    // Reads the table at `position` and, behind it in layout order, the
    // sub-tables of its subdirectories. False: the layout ended in a fault.
    bool read_table(std::uint32_t position, const CardEntry* owner) {
        CardTable table;
        table.position = position;
        std::uint32_t pos = position;
        if (owner != nullptr) {
            table.owner = owner->position;
            if (!available(pos, CARD_LINK_SIZE, "the link entry of " + owner->path + "'s sub-table")) return false;
            if (head_[pos] != LINK_MARK) {
                fault("link-missing", pos, owner->path,
                      "the sub-table should begin with a link entry, its first byte is " + hex(head_[pos]));
                return false;
            }
            std::copy_n(head_.begin() + pos, CARD_LINK_SIZE, table.link.begin());
            pos += CARD_LINK_SIZE;
        }
        const std::string dir_path = owner != nullptr ? owner->path : "";
        for (;;) {
            if (!available(pos, TABLE_TERMINATOR_SIZE, "a slot of " + (owner ? owner->path : "the root table"))) {
                return false;
            }
            if (head_[pos] == 0x00) {
                std::copy_n(head_.begin() + pos, TABLE_TERMINATOR_SIZE, table.terminator.begin());
                pos += TABLE_TERMINATOR_SIZE;
                break;
            }
            if (!available(pos, CARD_ENTRY_SIZE, "an entry of " + (owner ? owner->path : "the root table"))) {
                return false;
            }
            if (head_[pos] == LINK_MARK) {
                fault("link-misplaced", pos, owner ? owner->path : "table",
                      "a link entry stands where an entry or the terminator belongs");
                return false;
            }
            CardEntry entry;
            entry.position = pos;
            std::copy_n(head_.begin() + pos, CARD_ENTRY_SIZE, entry.raw.begin());
            entry.attribute = entry.raw[ENTRY_ATTRIBUTE];
            entry.offset = read_le32(entry.raw.data() + ENTRY_OFFSET);
            entry.size = read_le32(entry.raw.data() + ENTRY_SIZE);
            entry.path = dir_path + "\\" + printable_name(entry.raw.data());
            table.entries.push_back(std::move(entry));
            pos += CARD_ENTRY_SIZE;
        }
        table.length = pos - position;
        next_table_ = pos;
        const std::size_t index = model_.tables.size();
        model_.tables.push_back(std::move(table));
        // The entries are copied out: reading sub-tables grows the vector.
        for (std::size_t i = 0; i < model_.tables[index].entries.size(); ++i) {
            const CardEntry entry = model_.tables[index].entries[i];
            if (!entry.is_directory()) continue;
            model_.tables[index].entries[i].layout_offset = next_table_;
            if (!entry.has_sub_table()) continue;
            // The sub-table counts only once its terminator has been read.
            const std::size_t sub_index = model_.tables.size();
            const bool read = read_table(next_table_, &entry);
            if (model_.tables.size() > sub_index) model_.tables[index].entries[i].sub_table = sub_index;
            if (!read) return false;
        }
        return true;
    }

    std::uint32_t end() const { return next_table_; }

private:
    static std::string hex(std::uint8_t byte) {
        static constexpr char DIGITS[] = "0123456789ABCDEF";
        return std::string("0x") + DIGITS[byte >> 4] + DIGITS[byte & 0x0F];
    }

    // The file's length, not the head's, tells a table cut short by the
    // file's end: the head holds all of the area that the file holds.
    bool available(std::uint32_t pos, std::size_t count, const std::string& what) {
        if (pos + count <= std::min(model_.file_size, area_end_)) return true;
        if (pos + count > area_end_) {
            fault("table-too-long", pos, "table",
                  what + " would lie beyond the " + std::to_string(TABLE_AREA_SIZE) + " bytes a table may take");
        } else {
            fault("truncated", pos, "table",
                  what + " needs " + std::to_string(count) + " bytes, the file ends at " +
                      std::to_string(model_.file_size));
        }
        return false;
    }

    void fault(const std::string& kind, std::uint32_t at, const std::string& where, const std::string& text) {
        model_.read_faults.push_back(Fault{kind, at, where, text});
    }

    std::span<const std::uint8_t> head_;
    CardModel& model_;
    std::size_t area_end_;
    std::uint32_t next_table_ = 0;
};

CardModel read_card_at(std::span<const std::uint8_t> head, std::size_t file_size, std::uint32_t reserved_size) {
    CardModel model;
    model.file_size = file_size;
    model.reserved_size = reserved_size;
    model.table_start = reserved_size + static_cast<std::uint32_t>(CARD_HEADER_SIZE);
    if (file_size < model.table_start) {
        model.read_faults.push_back(Fault{"truncated", static_cast<std::uint32_t>(file_size), "header",
                                          "the file ends at " + std::to_string(file_size) +
                                              ", before the header's end at " + std::to_string(model.table_start)});
        return model;
    }
    model.header_read = true;
    std::copy_n(head.begin() + reserved_size, CARD_HEADER_SIZE, model.header.begin());
    model.data_start = read_le16(model.header.data() + HEADER_DATA_START);
    model.image_end = read_le32(model.header.data() + HEADER_IMAGE_END);
    // A table with no entry is written as nothing, not even a terminator.
    if (model.data_start == model.table_start) {
        model.table_complete = true;
        model.table_end = model.table_start;
        return model;
    }
    TableReader reader(head, model);
    if (reader.read_table(model.table_start, nullptr)) {
        model.table_complete = true;
        model.table_end = reader.end();
    }
    return model;
}

bool table_fits_header(const CardModel& model) {
    return model.table_complete && model.table_end == model.data_start;
}

// Every byte read lies within the file and below the end of the largest
// table area, so within the head.
CardModel read_card_from(std::span<const std::uint8_t> head, std::size_t file_size,
                         std::optional<std::uint32_t> reserved_size) {
    if (head.size() > file_size || head.size() < std::min(file_size, IMAGE_HEAD_SIZE)) {
        throw std::invalid_argument("read_card: " + std::to_string(head.size()) + " head bytes of a file of " +
                                    std::to_string(file_size));
    }
    if (reserved_size) {
        if (*reserved_size != 0 && *reserved_size != MAX_RESERVED_SIZE) {
            throw std::invalid_argument("read_card: a reserved area of " + std::to_string(*reserved_size) +
                                        " bytes, neither 16 nor 0");
        }
        CardModel model = read_card_at(head, file_size, *reserved_size);
        model.reserved_from = ReservedFrom::OPTION;
        return model;
    }
    CardModel with_area = read_card_at(head, file_size, 16);
    CardModel without_area = read_card_at(head, file_size, 0);
    const bool area_fits = table_fits_header(with_area);
    const bool no_area_fits = table_fits_header(without_area);
    if (area_fits != no_area_fits) return area_fits ? with_area : without_area;
    // A header at 0 of an image with a reserved area reads its data_start
    // from header bytes that are always zero.
    const bool header_at_zero = head.size() >= HEADER_DATA_START + 2 && read_le16(head.data() + HEADER_DATA_START) != 0;
    CardModel model = header_at_zero ? std::move(without_area) : std::move(with_area);
    model.reserved_from = ReservedFrom::HEADER_FIELD;
    return model;
}

}  // namespace

bool CardEntry::is_directory() const { return (attribute & 0x10) != 0; }

CardModel read_card(const ImageHead& head, std::optional<std::uint32_t> reserved_size) {
    return read_card_from(head.bytes, head.file_size, reserved_size);
}

CardModel read_card(const Bytes& image, std::optional<std::uint32_t> reserved_size) {
    return read_card_from(image, image.size(), reserved_size);
}

}  // namespace talverin::cardimg
