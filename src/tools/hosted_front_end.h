#pragma once
// The Linux front end of the hosted program: `--help` or `--version` as
// the only word is answered here, as a Linux user expects. Every other
// command line goes to the DOS program unchanged, so a word that only
// looks like an option (`--helpx`) still reaches its parser.

#include <optional>
#include <ostream>

namespace talverin {

// The exit code when the words were answered here; none otherwise.
std::optional<int> answer_front_end(int argc, char** argv, std::ostream& out);

}  // namespace talverin
