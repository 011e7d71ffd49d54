#include "run/exits.h"

#include "run/break_handling.h"
#include "run/console_io.h"
#include "run/messages.h"
#include "run/program.h"
#include "run/top_level.h"
#include "link/port_state.h"

namespace talverin {

void end_process(Program& program, std::uint8_t code) {
    // The block is released first because end_process_now does not come back.
    if (program.control.program_block) {
        program.platform.process.release_block(*program.control.program_block);
    }
    end_process_now(code);
}

void exit_completed(Program& program) {
    print_message(program, MSG_COMPLETED);
    restore_link_port(program);
    restore_break_state(program);
    end_process(program, EXIT_OK);
}

void exit_restoring(Program& program) {
    // A tree refused before the link is set up leaves neither a port nor
    // the break key to put back: the handler goes in first.
    if (program.control.break_handler_installed) {
        restore_link_port(program);
        restore_break_state(program);
    }
    end_process(program, EXIT_ERROR);
}

void exit_plain(Program& program, const char* message) {
    print_message(program, message);
    // Before the handler is installed the saved values are mere defaults, and restoring them would
    // overwrite the real break state.
    if (program.control.break_handler_installed) restore_break_state(program);
    end_process(program, EXIT_ERROR);
}

void exit_bad_parameter(Program& program) {
    exit_plain(program, MSG_BAD_PARAMETER);
}

namespace {

[[noreturn]] void finish_abort(Program& program) {
    print_message(program, MSG_BREAK);
    program.link.clear_flags(BREAK_REQUESTED);
    leave_for_top_level(program);
}

}  // namespace

void finish_break_abort(Program& program) {
    restore_break_state(program);
    end_process(program, EXIT_BREAK);
}

void abort_on_break_detection(Program& program) {
    restore_com_mcrs(program);
    restore_lpt_controls(program);
    finish_abort(program);
}

void abort_on_break_port(Program& program) {
    restore_link_port(program);
    finish_abort(program);
}

}  // namespace talverin
