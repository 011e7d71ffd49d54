#include "card_files/tree_layout.h"

#include <algorithm>
#include <memory>

#include "cmdline/switches.h"
#include "control/driver.h"
#include "image/capacity_check.h"
#include "image/card_records.h"
#include "image/little_endian.h"
#include "image/placement_walk.h"
#include "image/tree_scan.h"
#include "platform/linux/command_tail.h"
#include "run/exits.h"
#include "run/program.h"

namespace talverin::cardimg {
namespace {

class FileCollector final : public PlacementVisitor {
public:
    explicit FileCollector(std::vector<LaidFile>& files) : files_(files) {}
    void file(Program& program, const PlacedFile& placed) override {
        files_.push_back(LaidFile{std::string(program.path_buffer.data(), placed.path_length), std::nullopt,
                                  placed.offset, placed.size});
    }

private:
    std::vector<LaidFile>& files_;
};

Bytes head_of(const Program& program, std::uint16_t table_end) {
    const CardImage& image = program.image;
    Bytes head(image.reserved_size + std::size_t{table_end}, 0);
    // The card writer receives of the header only its totals.
    const std::uint8_t* totals = image.at(HEADER_DATA_START);
    std::copy_n(totals, IMAGE_TOTALS_SIZE, head.begin() + image.reserved_size + HEADER_DATA_START);
    std::copy(image.at(TABLE_START), image.at(table_end), head.begin() + image.reserved_size + TABLE_START);
    return head;
}

std::size_t directories_of(const Program& program, std::uint16_t table_end) {
    const CardImage& image = program.image;
    std::size_t count = 0;
    for (std::uint16_t cursor = TABLE_START; cursor < table_end;) {
        const std::uint8_t* slot = image.at(cursor);
        if (slot[0] == 0x00) {
            cursor = static_cast<std::uint16_t>(cursor + TABLE_TERMINATOR_SIZE);
            continue;
        }
        if (slot[LINK_MARK_BYTE] != LINK_MARK && (slot[ENTRY_ATTRIBUTE] & ATTR_DIRECTORY) != 0) ++count;
        cursor = static_cast<std::uint16_t>(cursor + CARD_ENTRY_SIZE);
    }
    return count;
}

}  // namespace

TreeLayout lay_out_tree(ScanPlatform& platform, const std::vector<std::string>& switch_words) {
    TreeLayout layout;
    std::ostream& messages = platform.messages();
    // The words are switches only, so none is taken for a host path.
    const auto tail = build_command_tail(switch_words, {});
    if (!tail) {
        platform.console().print_string(MSG_COMMAND_LINE_TOO_LONG);
        platform.console().flush();
        layout.outcome = LayoutOutcome::BAD_SWITCHES;
        return layout;
    }

    auto program = std::make_unique<Program>(platform.platform());
    const std::uint8_t parsed = run_at_top_level(*program, [&tail](Program& run) {
        parse_switches(run, *tail, switch_descriptor(run));
        end_process(run, EXIT_OK);
    });
    platform.console().flush();
    if (parsed != EXIT_OK) {
        layout.outcome = LayoutOutcome::BAD_SWITCHES;
        return layout;
    }
    if (program->source_path_length != 0) {
        messages << "cardimg: '" << std::string(program->path_buffer.data(), program->source_path_length)
                 << "' is no switch; the tree is named before the image, the switches after it\n";
        layout.outcome = LayoutOutcome::BAD_SWITCHES;
        return layout;
    }
    if (program->link.has_flags(LINK_FORCED)) {
        messages << "cardimg: /C and /P choose the port of a transfer; a card image is built without one\n";
        layout.outcome = LayoutOutcome::BAD_SWITCHES;
        return layout;
    }

    std::uint16_t table_end = 0;
    bool too_large = false;
    const std::uint8_t scanned = run_at_top_level(*program, [&](Program& run) {
        table_end = build_directory_table(run);
        refuse_if_over_capacity(run, table_end);
        const std::uint64_t image_end = image_end_of_table(run, table_end);
        if (image_end > LARGEST_CARD) {
            messages << "cardimg: the card image takes " << image_end << " bytes, more than the " << LARGEST_CARD
                     << " bytes of the largest card\n";
            too_large = true;
            end_process(run, EXIT_ERROR);
        }
        FileCollector collector(layout.files);
        place_files(run, table_end, collector);
        end_process(run, EXIT_OK);
    });
    platform.console().flush();
    if (scanned != EXIT_OK || too_large) {
        layout.outcome = LayoutOutcome::REFUSED;
        return layout;
    }

    layout.outcome = LayoutOutcome::LAID_OUT;
    layout.reserved_size = program->image.reserved_size;
    layout.head = head_of(*program, table_end);
    layout.image_end = read_le32(program->image.at(HEADER_IMAGE_END));
    layout.directories = directories_of(*program, table_end);
    for (LaidFile& file : layout.files) file.host_path = platform.listed_host_path_of(file.card_path);
    return layout;
}

}  // namespace talverin::cardimg
