#pragma once
// The tree the transfer tests run on.

#include <cstdint>

#include "support/byte_runs.h"
#include "support/console_texts.h"
#include "support/virtual_run.h"

namespace talverin::testing {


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
