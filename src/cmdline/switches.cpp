#include "cmdline/switches.h"

#include "control/program.h"

namespace talverin {

void parse_switches(Program&, const CommandTail&) {}

}  // namespace talverin
