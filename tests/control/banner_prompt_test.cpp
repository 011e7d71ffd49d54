/*
 * Runs the whole program on a one-file directory and expects exit code 0.
 */
#include <gtest/gtest.h>

#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

TEST(Smoke, Builds) {
    VirtualRun run("X\n");
    run.pc.disk.drive('C').add_dir("X").add_file("A", 1);
    EXPECT_EQ(run.run(), 0);
}

}  // namespace
}  // namespace talverin::testing
