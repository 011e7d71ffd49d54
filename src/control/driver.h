#pragma once
// The program's entry point and its main sequence.

#include <cstdint>
#include <functional>

#include "cmdline/switch_descriptor.h"
#include "platform/card_image_input.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace talverin {

struct Program;

// What a platform changes in the order of a run.
struct RunOptions {
    // The tree is scanned once before the link is set up, and refused then
    // as the scan after the link would refuse it.
    bool check_tree_before_link = false;
    // A card image file to send instead of a tree, checked already; its
    // bytes outlive the run. The run's files are then the image's.
    const CardImageInput* card_image = nullptr;
};

// A whole run of the program on the given platform; returns the exit code
// the process ends with.
std::uint8_t run_program(const Platform& platform, RunOptions options = {});

// The top-level resume point: runs `body` and returns the code of the exit
// it ends in. A Ctrl-Break abort leaves for here to finish its steps. Each
// platform links its own (run/top_level.h); on DOS it never returns.
std::uint8_t run_at_top_level(Program& program, const std::function<void(Program&)>& body);

void main_sequence(Program& program);
SwitchDescriptor switch_descriptor(Program& program);
CommandTail start_up(Program& program, const char* banner);
void check_source_path(Program& program);
void prompt_source_path(Program& program);

}  // namespace talverin
