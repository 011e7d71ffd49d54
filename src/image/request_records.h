#pragma once
// The four transfer requests the builder issues, as the command texts the
// transfer engine reads.

#include <array>
#include <cstdint>
#include <string_view>

namespace talverin {

struct RequestRecords {
    RequestRecords();

    // "/U/I/M:", the scratch record's address and length 8, CR, CR.
    std::array<std::uint8_t, 17> placement{};
    // "/U/I", three blanks, the file's path, CR.
    std::array<std::uint8_t, 4 + 3 + 64 + 1> file{};
    // "/U/M:", the table's address and length, CR, CR.
    std::array<std::uint8_t, 15> directory_table{};
    // "/U/M:", the address of the header's six totals bytes, length 6, CR, CR.
    std::array<std::uint8_t, 15> image_totals{};
};

// Names the scratch record in the placement-record request.
void bind_placement_request(RequestRecords& records, std::uint16_t scratch_segment);
void set_table_length(RequestRecords& records, std::uint16_t length);
// The path has at most 64 characters.
void set_file_path(RequestRecords& records, std::string_view path);

}  // namespace talverin
