#pragma once
// The transfer engine's file buffer: 64 KB, filled as two halves or from its
// start, and handed out for sending in pieces of at most FILE_BUFFER_PIECE.

#include <cstddef>
#include <cstdint>

namespace talverin {

inline constexpr std::uint32_t FILE_BUFFER_SIZE = 65536;
inline constexpr std::uint16_t FILE_BUFFER_HALF = 32768;
inline constexpr std::size_t FILE_BUFFER_PIECE = 128;

}  // namespace talverin
