#include "image/transfer_walk.h"

#include <algorithm>
#include <string_view>

#include "run/console_io.h"
#include "run/program.h"
#include "image/card_records.h"
#include "image/dir_entry.h"
#include "image/little_endian.h"
#include "platform/directory_listing.h"
#include "transfer/transfer_engine.h"

namespace talverin {
namespace {

void send_file(Program& program, std::uint8_t* entry) {
    CardImage& image = program.image;
    const std::uint32_t image_end = read_le32(image.at(HEADER_IMAGE_END));
    const std::uint32_t size = read_le32(entry + ENTRY_SIZE);
    write_le32(entry + ENTRY_OFFSET, image_end);
    write_le32(image.at(HEADER_IMAGE_END), image_end + size);

    write_placement_record(program.scratch_record.data(), image_end, size);
    execute_transfer(program, program.requests.placement.data());

    char* path = program.path_buffer.data();
    const std::uint8_t path_length =
        static_cast<std::uint8_t>(program.scan.dir_end + entry_component(entry, path + program.scan.dir_end));
    print_newline(program);
    for (std::uint8_t i = 0; i < path_length; ++i) program.platform.console.print_char(path[i]);
    set_file_path(program.requests, std::string_view(path, path_length));
    char dos_path[PATH_BUFFER_SIZE + 1];
    std::copy_n(path, path_length, dos_path);
    dos_path[path_length] = '\0';
    program.platform.progress.placing(image_end, size, dos_path);
    execute_transfer(program, program.requests.file.data(), size);
}

}  // namespace

void send_card_image(Program& program, std::uint16_t table_end) {
    CardImage& image = program.image;
    ScanState& marks = program.scan;
    const std::uint16_t data_start = to_image_offset(image, table_end);
    write_le16(image.at(HEADER_DATA_START), data_start);
    write_le32(image.at(HEADER_IMAGE_END), data_start);
    const auto last_terminator = static_cast<std::uint16_t>(table_end - TABLE_TERMINATOR_SIZE);
    std::uint16_t cursor = TABLE_START;
    marks.dir_end = marks.root_end;

    for (;;) {
        std::uint8_t* slot = image.at(cursor);
        if (slot[0] == 0x00) {
            if (cursor == last_terminator) break;
            // Climb out of the finished sub-table to the entry after its own.
            std::uint16_t link = cursor;
            do {
                link = static_cast<std::uint16_t>(link - CARD_ENTRY_SIZE);
            } while (image.at(link)[LINK_MARK_BYTE] != LINK_MARK);
            const std::uint16_t parent = to_block_position(image, read_le32(image.at(link) + LINK_PARENT_ENTRY));
            marks.dir_end = static_cast<std::uint8_t>(marks.dir_end - entry_component_length(image.at(parent)));
            cursor = static_cast<std::uint16_t>(parent + CARD_ENTRY_SIZE);
        } else if (slot[ENTRY_ATTRIBUTE] & ATTR_DIRECTORY) {
            if (read_le16(slot + ENTRY_SIZE) == 0) {
                cursor = static_cast<std::uint16_t>(cursor + CARD_ENTRY_SIZE);  // empty: nothing to send
            } else {
                marks.dir_end = static_cast<std::uint8_t>(
                    marks.dir_end + entry_component(slot, program.path_buffer.data() + marks.dir_end));
                cursor = static_cast<std::uint16_t>(to_block_position(image, read_le32(slot + ENTRY_OFFSET)) +
                                                    CARD_LINK_SIZE);
            }
        } else {
            send_file(program, slot);
            cursor = static_cast<std::uint16_t>(cursor + CARD_ENTRY_SIZE);
        }
    }

    const auto table_length = static_cast<std::uint16_t>(table_end - TABLE_START);
    write_placement_record(program.scratch_record.data(), to_image_offset(image, TABLE_START), table_length);
    execute_transfer(program, program.requests.placement.data());
    set_table_length(program.requests, table_length);
    program.platform.progress.placing(to_image_offset(image, TABLE_START), table_length, nullptr);
    execute_transfer(program, program.requests.directory_table.data());
    execute_transfer(program, program.requests.image_totals.data());
}

}  // namespace talverin
