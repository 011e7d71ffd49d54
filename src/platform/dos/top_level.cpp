// The end of a run on DOS: nothing needs unwinding, so every exit ends the
// process where it stands, with INT 21h AH=4Ch after its restores, and the
// Ctrl-Break abort does the top level's last steps itself.

#include "run/top_level.h"

#include "control/driver.h"
#include "platform/dos/dos_call.h"
#include "platform/dos/dos_ctrl_break.h"
#include "platform/process.h"
#include "run/exits.h"

namespace talverin {

void end_process_now(std::uint8_t code) {
    // Only an exit that went wrong leaves the handlers in: DOS would end the
    // process with INT 1Bh still pointing into freed memory.
    dos::put_back_break_state();
    dos::terminate(code);
}

void leave_for_top_level(Program& program) {
    finish_break_abort(program);
}

void program_fault(const char*) {
    end_process_now(EXIT_ERROR);
}

std::uint8_t run_at_top_level(Program& program, const std::function<void(Program&)>& body) {
    body(program);
    program_fault("the program ran past its end without an exit");
}

}  // namespace talverin
