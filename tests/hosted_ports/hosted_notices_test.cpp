// The hosted program's notices reach stderr, beside a console that stays
// exactly as it is: here an entry of the tree that holds no data.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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

}  // namespace
}  // namespace talverin::testing
