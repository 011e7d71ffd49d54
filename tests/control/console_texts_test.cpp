// The banner, the prompt and the memory error, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

using namespace std::string_literals;

const std::string BANNER = "\n\rZEMTAR TALVERIN Version 3.3"s;
const std::string NINE_NULS = "\0\0\0\0\0\0\0\0\0"s;
const std::string PROMPT =
    "\n\n\r"s +
    NINE_NULS + "All of the files to be transfered to  memory card should be\n\r" +
    NINE_NULS + "placed under one directory.  Specify the  path\\name of this\n\r" +
    NINE_NULS + "directory after the following colon,or press Ctrl-C to exit\n\r" +
    NINE_NULS + ":";

TEST(ConsoleTexts, BannerThenPromptThenCompletion) {
    VirtualRun run("C:\\SRC\n");
    run.pc.disk.drive('C').add_dir("SRC").add_file("A.TXT", 100);
    EXPECT_EQ(run.run(), 0);
    const std::string unit = "\n\rTRANSMITTING...... ";
    const std::string detecting =
        "\n\rPress <Ctrl-Break> if you want to kill the process at any time.\n\r\n\rDetecting on port.......";
    EXPECT_EQ(run.console(), BANNER + PROMPT + detecting + unit + "\n\rC:\\SRC\\A.TXT" + unit + unit + unit +
                                 unit + "\n\n\rTransfer Completed!");
    EXPECT_TRUE(run.pc.ports.device->card().complete());
    EXPECT_TRUE(run.pc.ports.device->violations().empty());
}

TEST(ConsoleTexts, MemoryErrorHasBellThenCrLfAndNoBanner) {
    VirtualRun run("C:\\SRC\n");
    run.pc.process.refuse_resize = true;
    EXPECT_EQ(run.run(), 255);
    EXPECT_EQ(run.console(), "\a\r\nMemory allocation error!");
    EXPECT_TRUE(run.pc.process.released_blocks.empty());
}

}  // namespace
}  // namespace talverin::testing
