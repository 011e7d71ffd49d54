/*
 * Announces detection and opens the link by one of three routes, with the break handler installed
 * first because the port waits poll for a break. LINK_SERIAL is consulted only when LINK_FORCED is
 * set.
 */
#include "link/link_setup.h"

#include "run/break_handling.h"
#include "run/console_io.h"
#include "run/program.h"
#include "link/link_messages.h"
#include "link/link_steps.h"

namespace talverin {

void setup_link(Program& program) {
    install_break_handler(program);
    print_message(program, MSG_DETECTING);
    program.platform.progress.detecting();
    if (!program.link.has_flags(LINK_FORCED)) {
        detect_port(program);
    } else if (program.link.has_flags(LINK_SERIAL)) {
        open_forced_serial(program);
    } else {
        open_forced_parallel(program);
    }
    program.platform.progress.link_open();
}

}  // namespace talverin
