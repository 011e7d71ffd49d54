#pragma once
// The switch parser over the command tail.

#include "platform/process.h"

namespace talverin {

struct Program;

void parse_switches(Program& program, const CommandTail& tail);

}  // namespace talverin
