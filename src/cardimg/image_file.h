#pragma once
// Reads a card image file whole, never more than a card image can hold.

#include <cstddef>
#include <optional>
#include <string>

#include "cardimg/card_model.h"
#include "image/card_records.h"

namespace talverin::cardimg {

// The reserved area at its largest (16 or 0 bytes).
inline constexpr std::size_t MAX_RESERVED_SIZE = 16;
// The data of the largest card: the card writer holds 64 MiB.
inline constexpr std::size_t CARD_DATA_CAPACITY = std::size_t{64} << 20;
// No card image is longer, so no longer file is read.
inline constexpr std::size_t MAX_IMAGE_SIZE =
    MAX_RESERVED_SIZE + CARD_HEADER_SIZE + TABLE_AREA_SIZE + CARD_DATA_CAPACITY;

// The whole file, or none with `error` set ("PATH: why"). A regular file or
// a pipe (a FIFO, or a shell's <(...)) of at most MAX_IMAGE_SIZE bytes is
// read; anything else is refused, a regular file too large before anything
// of its size is allocated, a pipe once it has given more than the bound.
// A FIFO that has no writer yet is waited for.
std::optional<Bytes> read_image_file(const std::string& path, std::string& error);

}  // namespace talverin::cardimg
