#pragma once
// The command line of talverin-sim.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual/virtual_ports.h"

namespace talverin {

struct SimOptions {
    MachineSetup machine;
    // Drive letter and host directory, in the order given.
    std::vector<std::pair<char, std::string>> drives;
    std::string card_file, wire_file, report_file;
    // A card image file to send instead of a tree; empty: none.
    std::string image_file;
    std::optional<std::uint64_t> break_after_bytes;
    std::optional<std::uint64_t> break_after_reads;
    bool refuse_memory = false;
    // The status line on stderr; the notices on silence come either way.
    bool progress = false;
    // Silence before the detection and stall notices; none: their defaults.
    std::optional<double> silence_notice_seconds;
    std::vector<std::string> words;
};

// The options, or the exit status to end with at once (help: 0; a bad
// option or value: 2, with a usage line on stderr).
struct SimCommandLine {
    std::optional<SimOptions> options;
    int exit_status = 0;
};

SimCommandLine parse_sim_command_line(int argc, char** argv);

}  // namespace talverin
