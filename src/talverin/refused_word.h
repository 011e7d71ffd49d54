#pragma once
// Which word of a Linux command line the program's switch parser stopped
// at: the parser is run on ever longer beginnings of the line, the first it
// refuses ends with that word. The parser reads left to right and stops at
// its first fault, so no beginning makes it read further than the whole
// line did.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/switch_descriptor.h"
#include "platform/linux/command_tail.h"
#include "platform/platform.h"

namespace talverin {

struct Program;
using DescriptorOf = std::function<SwitchDescriptor(Program&)>;

// None when the parser takes every beginning. `platform` is the run's own:
// the port table answers /P as it did for the run; nothing is printed.
// `descriptor` is the one the run parsed with; none: a tree run's.
std::optional<std::size_t> word_refused_by_switches(const std::vector<std::string>& words,
                                                    const DosPathRewriter& rewrite, const Platform& platform,
                                                    const DescriptorOf& descriptor = {});

}  // namespace talverin
