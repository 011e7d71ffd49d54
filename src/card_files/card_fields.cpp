#include "card_files/card_fields.h"

#include <cstdio>
#include <string_view>

#include "image/card_records.h"
#include "platform/linux/dos_alias.h"

namespace talverin::cardimg {
namespace {

// A blank-padded field: the characters before the first blank, when they
// are all valid and only blanks follow.
std::optional<std::string> padded_field(const std::uint8_t* field, std::size_t length, bool may_be_empty) {
    std::string text;
    std::size_t i = 0;
    for (; i < length && field[i] != ' '; ++i) {
        if (!is_short_name_char(static_cast<char>(field[i]))) return std::nullopt;
        text += static_cast<char>(field[i]);
    }
    for (; i < length; ++i) {
        if (field[i] != ' ') return std::nullopt;
    }
    if (text.empty() && !may_be_empty) return std::nullopt;
    return text;
}

void append_printable(std::string& text, const std::uint8_t* field, std::size_t length) {
    for (std::size_t i = 0; i < length && field[i] != ' '; ++i) {
        const std::uint8_t c = field[i];
        if (c >= 0x21 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
}

}  // namespace

const StampField STAMP_FIELD[STAMP_FIELDS] = {
    {"seconds", ENTRY_SECONDS, 62, true}, {"minutes", ENTRY_MINUTES, 63, false},
    {"hours", ENTRY_HOURS, 31, false},    {"day", ENTRY_DAY, 31, false},
    {"month", ENTRY_MONTH, 15, false},    {"year", ENTRY_YEAR, 127, false},
};

std::optional<std::string> plain_short_name(const std::uint8_t* entry) {
    const auto name = padded_field(entry + ENTRY_NAME, ENTRY_NAME_LENGTH, false);
    const auto ext = padded_field(entry + ENTRY_EXT, ENTRY_EXT_LENGTH, true);
    if (!name || !ext) return std::nullopt;
    return ext->empty() ? *name : *name + "." + *ext;
}

std::string printable_name(const std::uint8_t* entry) {
    std::string text;
    append_printable(text, entry + ENTRY_NAME, ENTRY_NAME_LENGTH);
    if (entry[ENTRY_EXT] != ' ') {
        text += '.';
        append_printable(text, entry + ENTRY_EXT, ENTRY_EXT_LENGTH);
    }
    return text;
}

std::optional<unsigned> decode_stamp_byte(std::uint8_t byte, const StampField& field) {
    const unsigned tens = byte >> 4;
    const unsigned units = byte & 0x0Fu;
    if (units > 9) return std::nullopt;
    const unsigned value = tens * 10 + units;
    if (value > field.max || (field.even && value % 2 != 0)) return std::nullopt;
    return value;
}

std::optional<Stamp> decode_stamp(const std::uint8_t* entry) {
    unsigned values[STAMP_FIELDS];
    for (std::size_t i = 0; i < STAMP_FIELDS; ++i) {
        const auto value = decode_stamp_byte(entry[STAMP_FIELD[i].offset], STAMP_FIELD[i]);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    return Stamp{1980 + values[5], values[4], values[3], values[2], values[1], values[0]};
}

std::string stamp_text(const std::uint8_t* entry) {
    const auto stamp = decode_stamp(entry);
    if (!stamp) return "invalid stamp";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", stamp->year, stamp->month, stamp->day,
                  stamp->hour, stamp->minute, stamp->second);
    return text;
}

std::string attribute_letters(std::uint8_t attribute) {
    static constexpr struct {
        std::uint8_t bit;
        char letter;
    } FLAGS[] = {{0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x10, 'D'}, {0x20, 'A'}};
    std::string text;
    for (const auto& flag : FLAGS) text += (attribute & flag.bit) != 0 ? flag.letter : '.';
    return text;
}

bool is_calendar_moment(const Stamp& stamp) {
    static constexpr unsigned DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (stamp.month < 1 || stamp.month > 12 || stamp.day < 1 || stamp.day > DAYS[stamp.month - 1]) return false;
    const bool leap = (stamp.year % 4 == 0 && stamp.year % 100 != 0) || stamp.year % 400 == 0;
    if (stamp.month == 2 && stamp.day == 29 && !leap) return false;
    return stamp.hour <= 23 && stamp.minute <= 59 && stamp.second <= 59;
}

}  // namespace talverin::cardimg
