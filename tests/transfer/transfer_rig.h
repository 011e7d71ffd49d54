#pragma once
// What the transfer tests share: console texts, byte runs, and the tree of
// a whole run.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/virtual_run.h"

namespace talverin::testing {

using Bytes = std::vector<std::uint8_t>;

inline const std::string BANNER = "\n\rZEMTAR TALVERIN Version 3.3";
inline const std::string DETECTING =
    "\n\rPress <Ctrl-Break> if you want to kill the process at any time.\n\r\n\rDetecting on port.......";
inline const std::string UNIT = "\n\rTRANSMITTING...... ";
inline const std::string BREAK = "\n\r^C\n\r";
inline const std::string COMPLETED = "\n\n\rTransfer Completed!";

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

// C:\SRC holding A.TXT ("abc") and then B.DAT, the file a test makes fail.
struct TwoFileTree {
    explicit TwoFileTree(VirtualRun& run, std::uint64_t b_size)
        : src(run.pc.disk.drive('C').add_dir("SRC")), a(src.add_file("A.TXT", 3)), b(src.add_file("B.DAT", b_size)) {
        a.content = Bytes{'a', 'b', 'c'};
        run.set_tail(" C:\\SRC");
    }
    VirtualNode& src;
    VirtualNode& a;
    VirtualNode& b;
};

}  // namespace talverin::testing
