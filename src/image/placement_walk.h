#pragma once
// The builder's placement walk: the table in the order the scan wrote it,
// every file given its ImageOffset in the data behind the table, in turn.
// The transfer sends each file as the walk reaches it; cardimg writes it
// into an image file. Both get the same offsets from here. A card image
// file's table is walked the same way, its offsets kept as they stand.

#include <cstdint>

#include "image/card_image.h"

namespace talverin {

struct Program;

struct PlacedFile {
    std::uint8_t* entry;  // its table slot; its offset is set already
    // path_buffer holds the file's DOS path, from the start of
    // source_path, up to here.
    std::uint8_t path_length;
    ImageOffset offset;
    std::uint32_t size;
};

class PlacementVisitor {
public:
    virtual void file(Program& program, const PlacedFile& placed) = 0;

protected:
    ~PlacementVisitor() = default;
};

enum class Offsets : std::uint8_t {
    // Each file is placed behind the one before it, from data_start, and
    // the header's data_start and image_end are set.
    PLACED,
    // The table and the header are an image's own and stay as they are:
    // each file is where its entry says.
    RECORDED,
};

// `table_end`: the block position the table ends at. When it returns,
// image_end is the image's end and every file entry holds its offset.
void place_files(Program& program, std::uint16_t table_end, PlacementVisitor& visitor,
                 Offsets offsets = Offsets::PLACED);

}  // namespace talverin
