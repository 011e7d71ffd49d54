#pragma once
// The part of a card image file that its directory table lives in, and the
// file's length: all that listing and checking an image need. The file data
// behind it are placed by offsets and sizes, checked against the length.

#include <cstddef>

#include "card_files/card_model.h"
#include "image/card_records.h"

namespace talverin::cardimg {

// The reserved area at its largest (16 or 0 bytes).
inline constexpr std::size_t MAX_RESERVED_SIZE = 16;
// No table can lie past the area behind the largest reserved area and the
// header.
inline constexpr std::size_t IMAGE_HEAD_SIZE = MAX_RESERVED_SIZE + CARD_HEADER_SIZE + TABLE_AREA_SIZE;

struct ImageHead {
    Bytes bytes;                // the first min(file_size, IMAGE_HEAD_SIZE) bytes
    std::size_t file_size = 0;  // the whole file's
};

}  // namespace talverin::cardimg
