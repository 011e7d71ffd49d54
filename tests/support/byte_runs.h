#pragma once
// Byte runs for expected wire contents.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace talverin::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes join(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// The bytes 0, 1, ... 250, 0, 1, ...: what a file staged without content
// holds.
inline Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

}  // namespace talverin::testing
