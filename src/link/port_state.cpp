#include "link/port_state.h"

#include "control/program.h"

namespace talverin {

// No port is opened yet, so there is nothing to put back.
void restore_com_mcrs(Program&) {}
void restore_lpt_controls(Program&) {}
void restore_link_port(Program&) {}

}  // namespace talverin
