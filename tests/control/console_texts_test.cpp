// The banner, the prompt and the memory error, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "support/virtual_run.h"
#include "support/console_texts.h"

namespace talverin::testing {
namespace {

using namespace std::string_literals;

TEST(ConsoleTexts, BannerThenPromptThenCompletion) {
    VirtualRun run("C:\\SRC\n");
    run.pc.disk.drive('C').add_dir("SRC").add_file("A.TXT", 100);
    EXPECT_EQ(run.run(), 0);
    // The expected text holds one UNIT before the file name and four after it for this 100-byte
    // file.
    EXPECT_EQ(run.console(),
              BANNER + PROMPT + DETECTING + UNIT + "\n\rC:\\SRC\\A.TXT" + UNIT + UNIT + UNIT + UNIT + COMPLETED);
    // The completion text alone would not show that the card was written, so the device's own
    // record is checked too.
    EXPECT_TRUE(run.pc.ports.device->card().complete());
    EXPECT_TRUE(run.pc.ports.device->violations().empty());
}

TEST(ConsoleTexts, MemoryErrorHasBellThenCrLfAndNoBanner) {
    VirtualRun run("C:\\SRC\n");
    // The refusal ends the run before the banner, and no block has been released by then.
    run.pc.process.refuse_resize = true;
    EXPECT_EQ(run.run(), 255);
    EXPECT_EQ(run.console(), "\a\r\nMemory allocation error!");
    EXPECT_TRUE(run.pc.process.released_blocks.empty());
}

}  // namespace
}  // namespace talverin::testing
