/*
 * Builds the four requests as byte records: option text, then either binary address and length
 * words or a file path, closed by CR. The constructor fills in what is fixed; the scratch segment,
 * table length and file path are patched in later and have to be set before the request that holds
 * them is executed.
 */
#include "image/request_records.h"

#include <algorithm>

#include "image/card_records.h"
#include "transfer/memory_map.h"

namespace talverin {
namespace {

constexpr std::uint8_t CR = 0x0D;

template <std::size_t N>
std::size_t put_text(std::array<std::uint8_t, N>& record, std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
    return at + text.size();
}

template <std::size_t N>
void put_word(std::array<std::uint8_t, N>& record, std::size_t at, std::uint16_t value) {
    record[at] = static_cast<std::uint8_t>(value & 0xFF);
    record[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Option text, then offset, segment, length low and high words, CR, CR.
template <std::size_t N>
void memory_request(std::array<std::uint8_t, N>& record, std::string_view options, std::uint16_t offset,
                    std::uint16_t segment, std::uint16_t length) {
    const std::size_t at = put_text(record, 0, options);
    put_word(record, at, offset);
    put_word(record, at + 2, segment);
    put_word(record, at + 4, length);
    put_word(record, at + 6, 0);
    record[at + 8] = CR;
    record[at + 9] = CR;
}

}  // namespace

// The addresses into the header and table are block positions used as offsets within
// DATA_AREA_SEGMENT. The table's length starts at 0 and is known once a table exists.
RequestRecords::RequestRecords() {
    memory_request(placement, "/U/I/M:", 0x0000, 0, PLACEMENT_RECORD_SIZE);
    set_file_path(*this, "");
    memory_request(directory_table, "/U/M:", TABLE_START, DATA_AREA_SEGMENT, 0);
    memory_request(image_totals, "/U/M:", HEADER_DATA_START, DATA_AREA_SEGMENT, IMAGE_TOTALS_SIZE);
}

// "/U/I/M:" takes bytes 0 to 6 and the offset word 7 and 8, so the segment is at 9.
void bind_placement_request(RequestRecords& records, std::uint16_t scratch_segment) {
    put_word(records.placement, 9, scratch_segment);
}

// "/U/M:" is two characters shorter, so here byte 9 is the low length word, behind offset and
// segment.
void set_table_length(RequestRecords& records, std::uint16_t length) {
    put_word(records.directory_table, 9, length);
}

void set_file_path(RequestRecords& records, std::string_view path) {
    const std::size_t at = put_text(records.file, 0, "/U/I   ");
    // A longer path is cut at 64 characters; the CR then falls on index 71, the last byte of the
    // record.
    const std::size_t end = put_text(records.file, at, path.substr(0, 64));
    records.file[end] = CR;
}

}  // namespace talverin
