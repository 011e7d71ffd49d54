#include "control/early_tree_check.h"

#include <algorithm>
#include <string_view>

#include "image/capacity_check.h"
#include "image/placement_walk.h"
#include "image/request_records.h"
#include "image/tree_scan.h"
#include "run/console_io.h"
#include "run/program.h"
#include "transfer/transfer_engine.h"

namespace talverin {
namespace {

// The first file's request as the walk would make it. A file request ends
// its path at a blank, so the request of a tree whose source path holds
// one names another path than the file's: the run would stop on the first
// file, at its open, or send what that other path names in its place.
class FirstFileRequest final : public PlacementVisitor {
public:
    void file(Program& program, const PlacedFile& placed) override {
        const char* path = program.path_buffer.data();
        set_file_path(program.requests, std::string_view(path, placed.path_length));
        parse_transfer_request(program, program.requests.file.data());
        if (!program.transfer.request.path_cut) return;
        // As the walk shows the file before its data unit; the run then
        // ends on the report of the file not found by its request.
        print_newline(program);
        for (std::uint8_t i = 0; i < placed.path_length; ++i) program.platform.console.print_char(path[i]);
        report_file_error(program, WORD_OPEN, DOS_FILE_NOT_FOUND);
    }
};

// Only a path typed at the prompt keeps a blank: the command line drops
// them, and the tree's own names are 8.3 aliases.
void refuse_if_files_unreachable(Program& program, std::uint16_t table_end) {
    const char* source = program.path_buffer.data();
    if (std::find(source, source + program.source_path_length, ' ') == source + program.source_path_length) return;
    FirstFileRequest request;
    place_files(program, table_end, request);
}

}  // namespace

void check_tree_before_link(Program& program) {
    const std::uint16_t table_end = build_directory_table(program);
    refuse_if_over_capacity(program, table_end);
    tell_if_beyond_largest_card(program, table_end);
    refuse_if_files_unreachable(program, table_end);
    std::fill(program.image.block.begin() + TABLE_START, program.image.block.end(), std::uint8_t{0});
    program.scan = ScanState{};
    program.transfer.request = TransferRequest{};
}

}  // namespace talverin
