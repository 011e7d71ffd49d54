#include "link/link_setup.h"

#include "control/break_handling.h"
#include "control/program.h"

namespace talverin {

void setup_link(Program& program) {
    install_break_handler(program);
}

}  // namespace talverin
