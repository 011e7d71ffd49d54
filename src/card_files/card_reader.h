#pragma once
// Reads the directory table of a card image file, with every read checked
// against the file's size. The file holds the image from offset 0: the
// reserved area (16 or 0 bytes), the header, the table, the file data.

#include <cstdint>
#include <optional>

#include "card_files/card_model.h"
#include "card_files/image_head.h"

namespace talverin::cardimg {

// A received image carries no card parameters, so its reserved size is
// found from where the table lies: the size (16 or 0) for which the
// header's data_start equals the end of the table read 32 bytes behind that
// header. When neither or both fit, 16 unless the data_start field of a
// header at 0 is nonzero. `reserved_size`, when given (16 or 0), is taken
// as it is.
//
// Only the head is read: the file data are placed against its file_size.
// A head shorter than min(file_size, IMAGE_HEAD_SIZE) bytes or longer than
// the file, or a reserved size other than 16 or 0, throws
// std::invalid_argument.
CardModel read_card(const ImageHead& head, std::optional<std::uint32_t> reserved_size = std::nullopt);
// The same of an image held whole.
CardModel read_card(const Bytes& image, std::optional<std::uint32_t> reserved_size = std::nullopt);

}  // namespace talverin::cardimg
