/*
 * Takes over Ctrl-Break for the run: the handler only raises a flag in the LinkState, and the
 * waiting loops poll it and leave from there, where ports can be put back.
 */
#include "run/break_handling.h"

#include "run/exits.h"
#include "run/program.h"

namespace talverin {

void install_break_handler(Program& program) {
    CtrlBreak& ctrl_break = program.platform.ctrl_break;
    // Both old values must be saved before the setters below overwrite them; restore_break_state
    // reads them back.
    program.control.saved_break_checking = ctrl_break.checking();
    program.control.saved_break_vector = ctrl_break.handler();
    program.control.break_handler_installed = true;
    ctrl_break.set_checking(true);
    // The handler keeps a pointer into program, which must therefore stay in place until the old
    // vector is restored.
    ctrl_break.set_handler(BreakVector{&break_handler, &program.link});
}

void restore_break_state(Program& program) {
    CtrlBreak& ctrl_break = program.platform.ctrl_break;
    ctrl_break.set_checking(program.control.saved_break_checking);
    ctrl_break.set_handler(program.control.saved_break_vector);
}

void break_handler(void* context) {
    static_cast<LinkState*>(context)->set_flags(BREAK_REQUESTED);
}

void poll_break_during_detection(Program& program) {
    if (program.link.has_flags(BREAK_REQUESTED)) abort_on_break_detection(program);
}

void poll_break_on_port(Program& program) {
    if (program.link.has_flags(BREAK_REQUESTED)) abort_on_break_port(program);
}

}  // namespace talverin
