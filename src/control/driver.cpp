#include "control/driver.h"

#include <memory>

#include "cmdline/switches.h"
#include "control/early_tree_check.h"
#include "control/image_sequence.h"
#include "run/break_handling.h"
#include "run/console_io.h"
#include "run/exits.h"
#include "run/messages.h"
#include "run/program.h"
#include "image/capacity_check.h"
#include "image/search_masks.h"
#include "image/request_records.h"
#include "image/transfer_walk.h"
#include "image/tree_scan.h"
#include "link/link_setup.h"
#include "link/send_byte.h"
#include "transfer/memory_map.h"

namespace talverin {

std::uint8_t run_program(const Platform& platform, RunOptions options) {
    auto program = std::make_unique<Program>(platform);
    program->control.check_tree_before_link = options.check_tree_before_link;
    program->control.card_image = options.card_image;
    return run_at_top_level(*program, main_sequence);
}

// Holds pointers into program, not copies: the parser's path and its length land directly in the
// fields main_sequence reads next. The descriptor must not outlive program.
SwitchDescriptor switch_descriptor(Program& program) {
    CardImage& image = program.image;
    return SwitchDescriptor{
        SWITCH_LETTERS,
        program.path_buffer.data(),
        &program.source_path_length,
        SOURCE_PATH_CAPACITY,
        WordField{image.at(HEADER_COMMON_CAPACITY)},
        ByteField{image.at(HEADER_COMMON_TYPE)},
        WordField{image.at(HEADER_ATTRIBUTE_CAPACITY)},
        ByteField{image.at(HEADER_ATTRIBUTE_TYPE)},
        WordField{image.at(HEADER_ATTRIBUTE_PAGE_SIZE)},
    };
}

CommandTail start_up(Program& program, const char* banner) {
    // The resume point is run_at_top_level, which every run goes through.
    auto block = program.platform.process.resize_program_block(
        static_cast<std::uint32_t>(sizeof(Program)));
    if (!block) exit_plain(program, MSG_MEMORY_ERROR);
    program.control.program_block = block;
    print_message(program, banner);
    return program.platform.process.command_tail();
}

void check_source_path(Program& program) {
    // find_first is given no length, so the path needs its terminator first.
    program.path_buffer[program.source_path_length] = '\0';
    if (program.platform.listing.find_first(program.path_buffer.data(), DIR_SEARCH_MASK)) return;
    print_newline(program);
    // Printed by count, character by character, since a message text ends at "$" and a path may
    // contain one.
    for (std::uint8_t i = 0; i < program.source_path_length; ++i) {
        program.platform.console.print_char(program.path_buffer[i]);
    }
    exit_plain(program, MSG_DOES_NOT_EXIST);
}

void prompt_source_path(Program& program) {
    print_message(program, MSG_PROMPT);
    program.source_path_length = read_line(program, PROMPT_LINE_BYTES, program.path_buffer.data());
}

void main_sequence(Program& program) {
    const CommandTail tail = start_up(program, MSG_BANNER);
    bind_placement_request(program.requests, SCRATCH_SEGMENT);
    if (program.control.card_image != nullptr) image_sequence(program, tail);
    parse_switches(program, tail, switch_descriptor(program));
    if (program.source_path_length != 0) {
        check_source_path(program);
    } else {
        prompt_source_path(program);
    }
    if (program.control.check_tree_before_link) check_tree_before_link(program);
    setup_link(program);
    const std::uint16_t table_end = build_directory_table(program);
    refuse_if_over_capacity(program, table_end);
    program.platform.progress.image(image_end_of_table(program, table_end));
    send_card_image(program, table_end);
    wait_until_sent(program);
    program.platform.progress.done();
    exit_completed(program);
}

}  // namespace talverin
