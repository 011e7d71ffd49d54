#pragma once
// The main sequence of a run that sends a card image file instead of a
// tree: the port switches, the link, then the image's own table and data
// through the walk that sends a tree. The image was checked before the run.

#include "cmdline/switch_descriptor.h"
#include "platform/process.h"

namespace talverin {

struct Program;

// Follows start-up; ends the run.
[[noreturn]] void image_sequence(Program& program, const CommandTail& tail);

// The parser's descriptor for that run: /C and /P only, no positional text.
SwitchDescriptor port_switch_descriptor(Program& program);

}  // namespace talverin
