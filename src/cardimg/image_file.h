#pragma once
// Reads a card image file, whole or its head, never more than a card image
// can hold.

#include <cstddef>
#include <optional>
#include <string>

#include "cardimg/card_model.h"
#include "cardimg/image_head.h"

namespace talverin::cardimg {

// The data of the largest card: the card writer holds 64 MiB.
inline constexpr std::size_t CARD_DATA_CAPACITY = std::size_t{64} << 20;
// No card image is longer, so no longer file is read.
inline constexpr std::size_t MAX_IMAGE_SIZE = IMAGE_HEAD_SIZE + CARD_DATA_CAPACITY;

// The whole file, or none with `error` set ("PATH: why"). A regular file or
// a pipe (a FIFO, or a shell's <(...)) of at most MAX_IMAGE_SIZE bytes is
// read; anything else is refused, a regular file too large before anything
// of its size is allocated, a pipe once it has given more than the bound.
// A FIFO that has no writer yet is waited for.
std::optional<Bytes> read_image_file(const std::string& path, std::string& error);

// The same file, refused alike, but only its head is kept: a regular file
// is read no further, a pipe is read to its end (or past the bound) and
// the rest only counted.
std::optional<ImageHead> read_image_head(const std::string& path, std::string& error);

}  // namespace talverin::cardimg
