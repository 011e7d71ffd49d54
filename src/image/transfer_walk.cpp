/*
 * Sends an image through a fixed series of transfer requests: the files' data during the placement
 * walk, then the table, then the header's totals. The table and totals have to wait, because a
 * walk with Offsets::PLACED fills in their offsets as it goes. One scratch record is reused to
 * announce the position and size of each file and of the table.
 */
#include "image/transfer_walk.h"

#include <algorithm>
#include <string_view>

#include "run/console_io.h"
#include "run/program.h"
#include "image/card_records.h"
#include "image/placement_walk.h"
#include "transfer/transfer_engine.h"

namespace talverin {
namespace {

// Each file goes as its placement record, its path on the console, then
// its data.
class FileSender final : public PlacementVisitor {
public:
    void file(Program& program, const PlacedFile& placed) override {
        // The scratch record must be filled before the request that sends it, and that request
        // goes ahead of the data it describes.
        write_placement_record(program.scratch_record.data(), placed.offset, placed.size);
        execute_transfer(program, program.requests.placement.data());

        const char* path = program.path_buffer.data();
        print_newline(program);
        for (std::uint8_t i = 0; i < placed.path_length; ++i) program.platform.console.print_char(path[i]);
        set_file_path(program.requests, std::string_view(path, placed.path_length));
        // path_buffer has no NUL at path_length, so the progress call gets a terminated copy.
        char dos_path[PATH_BUFFER_SIZE + 1];
        std::copy_n(path, placed.path_length, dos_path);
        dos_path[placed.path_length] = '\0';
        program.platform.progress.placing(placed.offset, placed.size, dos_path);
        execute_transfer(program, program.requests.file.data(), placed.size);
    }
};

}  // namespace

void send_card_image(Program& program, std::uint16_t table_end, Offsets offsets) {
    CardImage& image = program.image;
    FileSender sender;
    place_files(program, table_end, sender, offsets);

    const auto table_length = static_cast<std::uint16_t>(table_end - TABLE_START);
    // The header's 32 bytes are left out: the table goes to offset 48 with 16 reserved bytes, or
    // 32 with none.
    write_placement_record(program.scratch_record.data(), to_image_offset(image, TABLE_START), table_length);
    execute_transfer(program, program.requests.placement.data());
    set_table_length(program.requests, table_length);
    program.platform.progress.placing(to_image_offset(image, TABLE_START), table_length, nullptr);
    execute_transfer(program, program.requests.directory_table.data());
    execute_transfer(program, program.requests.image_totals.data());
}

}  // namespace talverin
