#pragma once
// A DOS path taken apart: drive, whether it starts at the drive's root, and
// its components. Both "\" and "/" separate components.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talverin {

struct DosPath {
    std::optional<char> drive;  // upper case; none: the current drive
    bool from_root = false;     // otherwise from the drive's current directory
    std::vector<std::string> components;
};

// Empty components (doubled or trailing separators) are dropped.
DosPath parse_dos_path(std::string_view text);

}  // namespace talverin
