#pragma once
// The attribute masks of the two listings the program makes.

#include <cstdint>

namespace talverin {

inline constexpr std::uint8_t FILE_SEARCH_MASK = 0x27;  // read-only, hidden, system, archive
inline constexpr std::uint8_t DIR_SEARCH_MASK = 0x10;

}  // namespace talverin
