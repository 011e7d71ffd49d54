#include "control/early_tree_check.h"

#include <algorithm>

#include "image/capacity_check.h"
#include "image/tree_scan.h"
#include "run/program.h"

namespace talverin {

void check_tree_before_link(Program& program) {
    const std::uint16_t table_end = build_directory_table(program);
    refuse_if_over_capacity(program, table_end);
    tell_if_beyond_largest_card(program, table_end);
    std::fill(program.image.block.begin() + TABLE_START, program.image.block.end(), std::uint8_t{0});
    program.scan = ScanState{};
}

}  // namespace talverin
