#pragma once
// cardimg build: the card image talverin would send for a host tree,
// written to a file without the link, or to standard output.

#include <string>
#include <vector>

namespace talverin::cardimg {

// The image's name that writes it to standard output.
inline constexpr char STANDARD_OUTPUT[] = "-";

struct BuildRequest {
    std::string dir;
    std::string image;  // STANDARD_OUTPUT ("-"): standard output, never a terminal
    std::vector<std::string> switches;  // the program's switches, word by word
    bool force = false;                 // replace an existing regular file
    bool verbose = false;               // each file on stdout as it is taken
};

// The exit status: 0 written, 1 refused or failed, 2 bad switches or usage
// (standard output a terminal, -v with it).
int run_build(const BuildRequest& request);

}  // namespace talverin::cardimg
