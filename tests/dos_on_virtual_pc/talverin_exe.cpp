#include "talverin_exe.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace talverin::testing {

const TalverinExe& talverin_exe() {
    static const TalverinExe exe = [] {
        TalverinExe found;
        const char* named = std::getenv("TALVERIN_DOS_EXE");
        found.named = named != nullptr && *named != '\0';
        found.path = found.named ? named : TALVERIN_DOS_EXE_PATH;
        std::ifstream file(found.path, std::ios::binary);
        found.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return found;
    }();
    return exe;
}

}  // namespace talverin::testing
