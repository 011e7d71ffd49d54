// The command texts of the builder's four requests, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/request_records.h"

namespace talverin::testing {
namespace {

// Copies the first count bytes of a record, by default all N, into a vector that gtest can compare
// and print. count must not exceed N, because the end iterator is computed from it.
template <std::size_t N>
std::vector<std::uint8_t> bytes_of(const std::array<std::uint8_t, N>& record, std::size_t count = N) {
    return std::vector<std::uint8_t>(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST(RequestRecords, CommandTexts) {
    RequestRecords records;
    // 0x2000 becomes the second of two little-endian words, so the text holds 00 00 and then 00
    // 20.
    bind_placement_request(records, 0x2000);
    // 192 is 0xC0, written as four bytes, low byte first: C0 00 00 00.
    set_table_length(records, 192);
    set_file_path(records, "C:\\SRC\\A.TXT");

    EXPECT_EQ(bytes_of(records.placement),
              (std::vector<std::uint8_t>{'/', 'U', '/', 'I', '/', 'M', ':', 0x00, 0x00, 0x00, 0x20, 0x08, 0x00,
                                         0x00, 0x00, 0x0D, 0x0D}));
    EXPECT_EQ(bytes_of(records.directory_table),
              (std::vector<std::uint8_t>{'/', 'U', '/', 'M', ':', 0x20, 0x00, 0x00, 0x10, 0xC0, 0x00, 0x00,
                                         0x00, 0x0D, 0x0D}));
    EXPECT_EQ(bytes_of(records.image_totals),
              (std::vector<std::uint8_t>{'/', 'U', '/', 'M', ':', 0x12, 0x00, 0x00, 0x10, 0x06, 0x00, 0x00,
                                         0x00, 0x0D, 0x0D}));
    // The comparison stops at the single closing carriage return, so bytes after it in the record
    // are not checked.
    const std::string file_text = "/U/I   C:\\SRC\\A.TXT\r";
    EXPECT_EQ(bytes_of(records.file, file_text.size()),
              std::vector<std::uint8_t>(file_text.begin(), file_text.end()));
}

}  // namespace
}  // namespace talverin::testing
