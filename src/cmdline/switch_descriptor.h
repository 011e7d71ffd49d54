#pragma once
// What the driver hands the switch parser: the letters that exist and where
// each result goes.

#include <cstdint>

namespace talverin {

inline constexpr char SWITCH_LETTERS[] = "ACDGPQSTY";
// A card image file carries its card's parameters: only the port may be
// chosen on the command line that sends one.
inline constexpr char PORT_SWITCH_LETTERS[] = "CP";

inline constexpr std::uint8_t GIVEN_T = 0x01;
inline constexpr std::uint8_t GIVEN_Y = 0x02;
inline constexpr std::uint8_t GIVEN_A = 0x04;
inline constexpr std::uint8_t GIVEN_D = 0x08;
inline constexpr std::uint8_t GIVEN_S = 0x10;
inline constexpr std::uint8_t GIVEN_G = 0x20;
inline constexpr std::uint8_t GIVEN_Q = 0x40;

// A one-byte field of a record.
struct ByteField {
    std::uint8_t* at;
    void store(std::uint8_t value) const { *at = value; }
};

// A 16-bit little-endian field of a record; it may start at an odd offset.
struct WordField {
    std::uint8_t* at;
    void store(std::uint16_t value) const {
        at[0] = static_cast<std::uint8_t>(value & 0xFF);
        at[1] = static_cast<std::uint8_t>(value >> 8);
    }
};

struct SwitchDescriptor {
    // Some or all of SWITCH_LETTERS; any other letter is refused.
    const char* letters;
    // Null: positional text is refused, as a switch that does not exist is.
    char* positional_text;
    std::uint8_t* positional_length;
    // The most characters positional_text holds; a longer run is refused.
    std::uint8_t positional_capacity;
    WordField common_capacity;      // /Y
    ByteField common_type;          // /T
    WordField attribute_capacity;   // /D
    ByteField attribute_type;       // /A
    WordField attribute_page_size;  // /Q
};

}  // namespace talverin
