/*
 * Turns a directory listing's match into a 32-byte table entry, and an entry back into the path
 * component it stands for. make_entry splits the name into blank-padded fields and repacks the
 * time stamp; entry_component reads those fields, so paths follow the stored form of a name and
 * not the listing's.
 */
#include "image/dir_entry.h"

#include <algorithm>

#include "image/little_endian.h"
#include "image/packed_bcd.h"

namespace talverin {

namespace {

// The listing's own fields, unpacked from its time and date words.
std::uint8_t bits(std::uint16_t word, unsigned low, unsigned count) {
    return static_cast<std::uint8_t>((word >> low) & ((1U << count) - 1));
}

std::size_t copy_up_to_blank(const std::uint8_t* field, std::size_t length, char* dest) {
    std::size_t n = 0;
    while (n < length && field[n] != ' ') {
        dest[n] = static_cast<char>(field[n]);
        ++n;
    }
    return n;
}

}  // namespace

// "README.TXT" is stored as "README", two blanks and "TXT". The first loop stops at the dot
// without consuming it, and the second skips it.
void make_entry(CardImage& image, const SearchMatch& match, std::uint16_t position) {
    std::uint8_t* entry = image.at(position);
    std::fill_n(entry, CARD_ENTRY_SIZE, std::uint8_t{0});
    std::fill_n(entry + ENTRY_NAME, ENTRY_NAME_LENGTH + ENTRY_EXT_LENGTH, std::uint8_t{' '});

    const auto& name = match.name;
    std::size_t read = 0;
    std::size_t copied = 0;
    while (read < name.size() && name[read] != '\0' && name[read] != '.' && copied < ENTRY_NAME_LENGTH) {
        entry[ENTRY_NAME + copied++] = static_cast<std::uint8_t>(name[read++]);
    }
    copied = 0;
    while (read < name.size() && name[read] != '\0' && copied < ENTRY_EXT_LENGTH) {
        if (name[read] != '.') entry[ENTRY_EXT + copied++] = static_cast<std::uint8_t>(name[read]);
        ++read;
    }

    entry[ENTRY_ATTRIBUTE] = match.attribute;
    // Seconds come in steps of two: a field of 29 means 58 and is stored as 0x58.
    entry[ENTRY_SECONDS] = to_packed_bcd(static_cast<std::uint8_t>(bits(match.time, 0, 5) * 2));
    entry[ENTRY_MINUTES] = to_packed_bcd(bits(match.time, 5, 6));
    entry[ENTRY_HOURS] = to_packed_bcd(bits(match.time, 11, 5));
    entry[ENTRY_DAY] = to_packed_bcd(bits(match.date, 0, 5));
    entry[ENTRY_MONTH] = to_packed_bcd(bits(match.date, 5, 4));
    entry[ENTRY_YEAR] = to_packed_bcd(bits(match.date, 9, 7));
    write_le32(entry + ENTRY_SIZE, match.size);
}

std::uint8_t entry_component(const std::uint8_t* entry, char* dest) {
    std::size_t length = 0;
    dest[length++] = '\\';
    length += copy_up_to_blank(entry + ENTRY_NAME, ENTRY_NAME_LENGTH, dest + length);
    // A blank first extension byte means there is no extension, and then no dot is written either.
    if (entry[ENTRY_EXT] != ' ') {
        dest[length++] = '.';
        length += copy_up_to_blank(entry + ENTRY_EXT, ENTRY_EXT_LENGTH, dest + length);
    }
    return static_cast<std::uint8_t>(length);
}

// Builds the component only to count it, so that a path is shortened by exactly what
// entry_component once added.
std::uint8_t entry_component_length(const std::uint8_t* entry) {
    char scratch[MAX_COMPONENT_LENGTH];
    return entry_component(entry, scratch);
}

}  // namespace talverin
