#pragma once
// The program's entry point and its main sequence.

#include <cstdint>
#include <functional>

#include "cmdline/switch_descriptor.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace talverin {

struct Program;

// A whole run of the program on the given platform; returns the exit code
// the process ends with.
std::uint8_t run_program(const Platform& platform);

// The top-level resume point: runs `body` and returns the code of the exit
// it ends in. A Ctrl-Break abort unwinds to here to finish its steps.
std::uint8_t run_at_top_level(Program& program, const std::function<void(Program&)>& body);

void main_sequence(Program& program);
SwitchDescriptor switch_descriptor(Program& program);
CommandTail start_up(Program& program, const char* banner);
void check_source_path(Program& program);
void prompt_source_path(Program& program);

}  // namespace talverin
