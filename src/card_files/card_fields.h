#pragma once
// The text and time fields of a directory entry: 8.3 names and the six
// packed-BCD stamp bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace talverin::cardimg {

// The entry's name as a plain 8.3 name ("NAME" or "NAME.EXT"), or none when
// the name or extension field is not one: empty, not left-aligned, or
// holding a character a DOS short name may not contain.
std::optional<std::string> plain_short_name(const std::uint8_t* entry);

// The name for messages: its fields up to the first blank, joined by a
// dot, every byte outside printable ASCII written as \xNN.
std::string printable_name(const std::uint8_t* entry);

// One stamp byte: where it sits and the largest value its source bits give.
struct StampField {
    const char* name;
    std::size_t offset;
    unsigned max;
    bool even;  // seconds are stored doubled
};
inline constexpr std::size_t STAMP_FIELDS = 6;
extern const StampField STAMP_FIELD[STAMP_FIELDS];  // seconds to year

// The value of a stamp byte when it is what to_packed_bcd makes of a value
// in its field's range, else none.
std::optional<unsigned> decode_stamp_byte(std::uint8_t byte, const StampField& field);

struct Stamp {
    unsigned year = 1980;  // full year
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// All six fields, or none when one of them is not valid.
std::optional<Stamp> decode_stamp(const std::uint8_t* entry);
// "YYYY-MM-DD hh:mm:ss", or "invalid stamp" when the stamp is not valid.
std::string stamp_text(const std::uint8_t* entry);
// The attribute byte as letters, a dot for each bit not set: R read-only,
// H hidden, S system, D directory, A archive.
std::string attribute_letters(std::uint8_t attribute);
// The stamp names a real moment (no month 0, 31 February or second 60).
bool is_calendar_moment(const Stamp& stamp);

}  // namespace talverin::cardimg
