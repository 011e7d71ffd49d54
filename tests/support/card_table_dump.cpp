/*
 * Walks a directory table in a raw block and turns each slot into a line of text. The first byte
 * of a slot decides its form, and with it how far the walk moves on; small helpers decode the
 * numbers and the padded names.
 */
#include "card_table_dump.h"

namespace talverin::testing {

namespace {

std::uint32_t le32(const std::uint8_t* bytes) {
    // The top byte is widened to unsigned first, so a value of 128 or more does not shift into the
    // sign bit of an int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::string field(const std::uint8_t* bytes, int length) {
    std::string text;
    for (int i = 0; i < length && bytes[i] != ' '; ++i) text += static_cast<char>(bytes[i]);
    return text;
}

std::string hex(std::uint8_t value) {
    const char* digits = "0123456789abcdef";
    return std::string{digits[value >> 4], digits[value & 15]};
}

}  // namespace

std::vector<std::string> dump_card_table(const std::uint8_t* block, std::uint16_t table_end) {
    std::vector<std::string> lines;
    unsigned position = 32;
    while (position < table_end) {
        const std::uint8_t* slot = block + position;
        std::string line = std::to_string(position) + " ";
        if (slot[0] == 0x00) {
            lines.push_back(line + "end");
            // A terminator takes 16 bytes, not 32: after one at 96 the next slot is read at 112.
            position += 16;
            continue;
        }
        if (slot[0] == 0x01) {
            line += "link " + std::to_string(le32(slot + 1));
        } else {
            std::string name = field(slot, 8);
            // The dot appears only with an extension: "README  " and "TXT" give README.TXT.
            if (slot[8] != ' ') {
                name += '.';
                name += field(slot + 8, 3);
            }
            line += name + " " + hex(slot[11]) + " " + std::to_string(le32(slot + 18)) + " " +
                    std::to_string(le32(slot + 22));
        }
        lines.push_back(line);
        position += 32;
    }
    return lines;
}

}  // namespace talverin::testing
