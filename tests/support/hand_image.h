#pragma once
// Card image files written by hand, byte by byte, for the tests that send
// or refuse them: nothing of the program lays them out.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace talverin::testing {

using ImageBytes = std::vector<std::uint8_t>;

inline void put_le16(ImageBytes& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_le32(ImageBytes& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A directory entry stamped 1980-01-01 00:00:00; `name11` is the 8.3 name
// as the entry holds it, blank-padded ("A       TXT").
inline void put_entry(ImageBytes& image, std::size_t at, const char* name11, std::uint8_t attribute,
                      std::uint32_t offset, std::uint32_t size) {
    for (std::size_t i = 0; i < 11; ++i) image[at + i] = static_cast<std::uint8_t>(name11[i]);
    image[at + 0x0B] = attribute;
    image[at + 0x0F] = 0x01;  // day
    image[at + 0x10] = 0x01;  // month
    put_le32(image, at + 0x12, offset);
    put_le32(image, at + 0x16, size);
}

inline void put_link(ImageBytes& image, std::size_t at, std::uint32_t parent_entry) {
    image[at] = 0x01;
    put_le32(image, at + 1, parent_entry);
}

// The totals of a header behind a reserved area of 16 bytes.
inline void put_totals(ImageBytes& image, std::uint16_t data_start, std::uint32_t image_end) {
    put_le16(image, 16 + 0x12, data_start);
    put_le32(image, 16 + 0x14, image_end);
}

// 99 bytes, as the card writer assembles them for one file A.TXT holding
// "abc": the reserved area, the header with its totals (96, 99), the root
// table (the entry at 48, its terminator at 80), the data at 96.
inline ImageBytes one_file_image() {
    ImageBytes image(99, 0);
    put_totals(image, 96, 99);
    put_entry(image, 48, "A       TXT", 0x20, 96, 3);
    image[96] = 'a';
    image[97] = 'b';
    image[98] = 'c';
    return image;
}

// 178 bytes: a subdirectory SUB (its entry at 48) whose sub-table at 96
// holds B of two bytes, "hi", at 176.
inline ImageBytes subdirectory_image() {
    ImageBytes image(178, 0);
    put_totals(image, 176, 178);
    put_entry(image, 48, "SUB        ", 0x10, 96, 80);
    put_link(image, 96, 48);
    put_entry(image, 128, "B          ", 0x20, 176, 2);
    image[176] = 'h';
    image[177] = 'i';
    return image;
}

inline void write_image(const std::string& path, const ImageBytes& image) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
}

}  // namespace talverin::testing
