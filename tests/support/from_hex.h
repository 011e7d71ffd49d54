#pragma once
// The bytes a JSON output's `_hex` field gives: two hex digits a byte.

#include <cstddef>
#include <string>

namespace talverin::testing {

inline std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace talverin::testing
