#pragma once
// How a DOS directory listing selects entries: the wildcard pattern on the
// 8.3 name and the attribute mask.

#include <cstdint>
#include <string>
#include <string_view>

namespace talverin {

char dos_upper(char c);
std::string dos_upper(std::string_view text);
bool has_dos_wildcard(std::string_view pattern);

// As DOS does it, on the 11-character name-and-extension form: "*" fills
// its part with "?", "?" matches any character, blank padding included.
// Case does not matter.
bool dos_pattern_matches(std::string_view pattern, std::string_view name);

// Hidden, system and directory entries only when the mask has each of
// those bits the entry has; volume labels never.
bool dos_mask_admits(std::uint8_t attribute, std::uint8_t mask);

}  // namespace talverin
