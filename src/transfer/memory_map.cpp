/*
 * Translates a linear address into a pointer to the program's own storage by looking for the area
 * that holds the whole block.
 */
#include "transfer/memory_map.h"

#include "run/program.h"

namespace talverin {

const std::uint8_t* resolve_block(Program& program, std::uint32_t address, std::uint32_t length) {
    struct Area {
        std::uint32_t base;
        const std::uint8_t* bytes;
        std::uint32_t size;
    };
    const Area areas[] = {
        {linear_address(DATA_AREA_SEGMENT, 0), program.image.block.data(),
         static_cast<std::uint32_t>(program.image.block.size())},
        {linear_address(SCRATCH_SEGMENT, 0), program.scratch_record.data(),
         static_cast<std::uint32_t>(program.scratch_record.size())},
    };
    for (const Area& area : areas) {
        // Compares by subtraction, so a huge length cannot wrap round: 0x10 bytes into an area of
        // 0x40, at most 0x30 fit.
        if (address >= area.base && address - area.base <= area.size &&
            length <= area.size - (address - area.base)) {
            return area.bytes + (address - area.base);
        }
    }
    return nullptr;
}

}  // namespace talverin
