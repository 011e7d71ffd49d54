// The end of a run on Linux: every exit unwinds to run_at_top_level, so a
// test can run the program in-process and go on after its end.

#include "run/top_level.h"

#include <stdexcept>

#include "control/driver.h"
#include "platform/process.h"
#include "run/exits.h"

namespace talverin {
namespace {

// Thrown by the Ctrl-Break abort once it has put the ports back; caught only
// at the top-level resume point, which finishes the abort there.
struct BreakUnwind {};

}  // namespace

void end_process_now(std::uint8_t code) {
    throw ProcessEnded{code};
}

void leave_for_top_level(Program&) {
    throw BreakUnwind{};
}

void program_fault(const char* what) {
    throw std::logic_error(what);
}

std::uint8_t run_at_top_level(Program& program, const std::function<void(Program&)>& body) {
    try {
        try {
            body(program);
        } catch (const BreakUnwind&) {
            finish_break_abort(program);
        }
    } catch (const ProcessEnded& ended) {
        return ended.code;
    }
    program_fault("the program ran past its end without an exit");
}

}  // namespace talverin
