#pragma once
// The tree scan alone, on a VirtualRun's disk, from a chosen source path.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run/program.h"
#include "image/tree_scan.h"
#include "support/card_table_dump.h"
#include "support/virtual_run.h"

namespace talverin::testing {

struct ScanOutcome {
    std::uint8_t code = 0;
    std::uint16_t table_end = 0;  // 0 when the scan did not return
    std::vector<std::string> table;
};

// `prepare` may set what the command line would have set before the scan.
inline ScanOutcome scan_tree(VirtualRun& run, const std::string& source_path,
                             const std::function<void(Program&)>& prepare = {}) {
    ScanOutcome outcome;
    outcome.code = run.run_body([&](Program& program) {
        if (prepare) prepare(program);
        std::copy(source_path.begin(), source_path.end(), program.path_buffer.begin());
        program.source_path_length = static_cast<std::uint8_t>(source_path.size());
        outcome.table_end = build_directory_table(program);
        end_process_now(0);
    });
    if (outcome.table_end != 0) outcome.table = dump_card_table(run.program().image.block.data(), outcome.table_end);
    return outcome;
}

}  // namespace talverin::testing
