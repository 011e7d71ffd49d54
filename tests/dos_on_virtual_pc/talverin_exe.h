#pragma once
// TALVERIN.EXE as built from this tree: the file TALVERIN_DOS_EXE names,
// else the one the build makes (or build-dos/'s, where the build has no
// 16-bit toolchain).

#include <cstdint>
#include <string>
#include <vector>

namespace talverin::testing {

struct TalverinExe {
    std::string path;
    // By TALVERIN_DOS_EXE: then it must be there.
    bool named = false;
    std::vector<std::uint8_t> bytes;  // empty: not there
};

const TalverinExe& talverin_exe();

}  // namespace talverin::testing
