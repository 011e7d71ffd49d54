#include <gtest/gtest.h>

#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

TEST(Smoke, Builds) {
    VirtualRun run("X\n");
    EXPECT_EQ(run.run(), 0);
}

}  // namespace
}  // namespace talverin::testing
