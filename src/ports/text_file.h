#pragma once
// Reading one of the kernel's text files (/proc, /sys) whole.

#include <cstddef>
#include <optional>
#include <string>

namespace talverin::ports {

// None when it cannot be opened or read, or is longer than `longest`.
std::optional<std::string> read_text_file(const std::string& path, std::size_t longest);

}  // namespace talverin::ports
