#include "image/image_table.h"

#include <algorithm>

#include "image/card_records.h"
#include "run/program.h"
#include "run/top_level.h"

namespace talverin {

std::uint16_t take_card_image(Program& program, const CardImageInput& image) {
    const std::span<const std::uint8_t> bytes = image.header_and_table;
    if (bytes.size() < CARD_HEADER_SIZE + TABLE_TERMINATOR_SIZE || bytes.size() > CARD_BLOCK_SIZE ||
        (image.reserved_size != 0 && image.reserved_size != 16)) {
        program_fault("a card image's header and table that are no table or do not fit the table area");
    }
    auto& block = program.image.block;
    std::copy(bytes.begin(), bytes.end(), block.begin());
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(bytes.size()), block.end(), std::uint8_t{0});
    program.image.reserved_size = image.reserved_size;
    program.source_path_length = 0;
    program.scan = ScanState{};
    return static_cast<std::uint16_t>(bytes.size());
}

}  // namespace talverin
