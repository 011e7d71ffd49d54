/*
 * Walks the table depth first, without recursion, and hands each file it reaches to a visitor
 * together with its path and offset. A directory's entry leads down into its sub-table, and the
 * link slot at the sub-table's head leads back up. dir_end follows these moves, so path_buffer
 * holds the current directory's path up to that mark. image_end in the header serves as the
 * running offset for the next file.
 */
#include "image/placement_walk.h"

#include "run/program.h"
#include "image/card_records.h"
#include "image/dir_entry.h"
#include "image/little_endian.h"
#include "platform/directory_listing.h"

namespace talverin {

void place_files(Program& program, std::uint16_t table_end, PlacementVisitor& visitor, Offsets offsets) {
    CardImage& image = program.image;
    ScanState& marks = program.scan;
    if (offsets == Offsets::PLACED) {
        // Two files and no subdirectory end the table at 32 + 64 + 16 = 112. With 16 reserved
        // bytes the data starts at 128; if the first file has 100 bytes, the second goes to 228.
        const std::uint16_t data_start = to_image_offset(image, table_end);
        write_le16(image.at(HEADER_DATA_START), data_start);
        write_le32(image.at(HEADER_IMAGE_END), data_start);
    }
    const auto last_terminator = static_cast<std::uint16_t>(table_end - TABLE_TERMINATOR_SIZE);
    std::uint16_t cursor = TABLE_START;
    marks.dir_end = marks.root_end;

    for (;;) {
        std::uint8_t* slot = image.at(cursor);
        if (slot[0] == 0x00) {
            // In a scanned table the sub-table written last is also entered last, and files stand
            // before subdirectories, so no file remains at this point.
            if (cursor == last_terminator) return;
            // Climb out of the finished sub-table to the entry after its own.
            std::uint16_t link = cursor;
            // Slots within one table are 32 bytes apart, so stepping back from its terminator
            // lands on its link.
            do {
                link = static_cast<std::uint16_t>(link - CARD_ENTRY_SIZE);
            } while (image.at(link)[LINK_MARK_BYTE] != LINK_MARK);
            const std::uint16_t parent = to_block_position(image, read_le32(image.at(link) + LINK_PARENT_ENTRY));
            marks.dir_end = static_cast<std::uint8_t>(marks.dir_end - entry_component_length(image.at(parent)));
            cursor = static_cast<std::uint16_t>(parent + CARD_ENTRY_SIZE);
        } else if (slot[ENTRY_ATTRIBUTE] & ATTR_DIRECTORY) {
            if (read_le16(slot + ENTRY_SIZE) == 0) {
                cursor = static_cast<std::uint16_t>(cursor + CARD_ENTRY_SIZE);  // empty: nothing to place
            } else {
                marks.dir_end = static_cast<std::uint8_t>(
                    marks.dir_end + entry_component(slot, program.path_buffer.data() + marks.dir_end));
                cursor = static_cast<std::uint16_t>(to_block_position(image, read_le32(slot + ENTRY_OFFSET)) +
                                                    CARD_LINK_SIZE);
            }
        } else {
            const std::uint32_t size = read_le32(slot + ENTRY_SIZE);
            std::uint32_t offset = read_le32(slot + ENTRY_OFFSET);
            if (offsets == Offsets::PLACED) {
                offset = read_le32(image.at(HEADER_IMAGE_END));
                write_le32(slot + ENTRY_OFFSET, offset);
                // Moved on before the visitor runs, so image_end already covers the file being
                // handed over.
                write_le32(image.at(HEADER_IMAGE_END), offset + size);
            }
            // The path is built behind the directory's and overwritten by
            // the next file's.
            const auto path_length = static_cast<std::uint8_t>(
                marks.dir_end + entry_component(slot, program.path_buffer.data() + marks.dir_end));
            visitor.file(program, PlacedFile{slot, path_length, offset, size});
            cursor = static_cast<std::uint16_t>(cursor + CARD_ENTRY_SIZE);
        }
    }
}

}  // namespace talverin
