// The hosted program's notices reach stderr, beside a console that stays
// exactly as it is: here an entry of the tree that holds no data.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

TEST(HostedNotices, FifoInTheTreeIsNamedOnStderrAndTheCardGoesThrough) {
    TempTree tree;
    tree.dir("SRC");
    tree.file("SRC/A.TXT", "abc");
    ASSERT_EQ(mkfifo(tree.path("SRC/pipe").c_str(), 0644), 0);
    PtyPair pty;
    PtyCardWriter writer(pty);
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}};
    SpawnedChild child(built_program("talverin-on-pty"), {tree.path("SRC")}, options);
    const ChildResult result = child.wait(std::chrono::seconds(30));
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(result.out.ends_with(COMPLETED + "\n")) << result.out;
    EXPECT_EQ(result.err, "talverin: skipped, not a regular file: " + tree.path("SRC/pipe") + "\n");
}

// The console holds its output back; a notice still comes after what the
// console wrote just before it, on a stream the two share.
TEST(HostedNotices, ANoticeComesAfterTheConsoleTextWrittenBeforeIt) {
    TempTree tree;
    tree.dir("SRC");
    tree.file("SRC/BIG.DAT", std::string(2'000, 'x'));
    tree.file("both");
    PtyPair pty;
    PtyCardWriter writer(pty);
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}};
    options.stdout_path = options.stderr_path = tree.path("both");
    SpawnedChild child(built_program("talverin-on-pty"), {"/T:1", "/Y:1K", tree.path("SRC")}, options);
    EXPECT_EQ(child.wait(std::chrono::seconds(30)).exit_code, 255);
    std::ifstream in(tree.path("both"), std::ios::binary);
    const std::string both((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The reserved area, the header and a table of one entry, and the file.
    EXPECT_TRUE(both.ends_with("\a\n\rImage too large for the card!talverin: the card image takes 2096 bytes, the "
                               "card holds 1024\n\n"))
        << both;
}

}  // namespace
}  // namespace talverin::testing
