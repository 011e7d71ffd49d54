// Built in place of the suite where libunicorn is not installed: without
// the emulator TALVERIN.EXE cannot run on the virtual PC's devices.

#include <gtest/gtest.h>

TEST(ExeOnVirtualPc, NeedsUnicorn) {
    GTEST_SKIP() << "libunicorn-dev is not installed (./build.sh test-dos installs it): TALVERIN.EXE is not run "
                    "on the virtual PC";
}
