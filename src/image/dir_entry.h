#pragma once
// CardDirEntry: writing one from a listing match, and the path component
// that names it.

#include <cstddef>
#include <cstdint>

#include "image/card_image.h"
#include "platform/directory_listing.h"

namespace talverin {

// A backslash, the name up to its first blank and, when there is one, a
// dot and the extension up to its first blank.
inline constexpr std::size_t MAX_COMPONENT_LENGTH = 13;

// Writes the entry at `position`; its offset stays zero.
void make_entry(CardImage& image, const SearchMatch& match, std::uint16_t position);

// Writes the component of the entry at `entry` into `dest` (room for
// MAX_COMPONENT_LENGTH bytes, no NUL) and returns its length.
std::uint8_t entry_component(const std::uint8_t* entry, char* dest);
std::uint8_t entry_component_length(const std::uint8_t* entry);

}  // namespace talverin
