// A tree with UTF-8 names seen alike by the three programs that share the
// DOS view: talverin-sim sends CAF_~1.TXT (one "_" for the e acute, not one
// per byte), cardimg build makes the same card, cardimg diff finds the tree
// on it under the same names, and cardimg extract writes them.

#include <gtest/gtest.h>

#include <string>

#include "cardimg/round_trip_tree.h"
#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

TEST(Utf8Names, TheSimCardimgBuildDiffAndExtractAgree) {
    TempTree tree;
    tree.dir("SRC/r\xc3\xa9sum\xc3\xa9");
    tree.file("SRC/caf\xc3\xa9.txt", "coffee");
    tree.file("SRC/r\xc3\xa9sum\xc3\xa9/a.txt", "a");
    tree.file("SRC/\xf0\x9f\x98\x80.txt", "smile");

    const ChildResult sent = run_child(
        built_program("talverin-sim"), {"--drive", "C=" + tree.root(), "--card", tree.path("sent.img"), "--", "C:\\SRC"});
    ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("C:\\SRC\\CAF_~1.TXT"), std::string::npos) << sent.out;
    EXPECT_NE(sent.out.find("C:\\SRC\\__~1.TXT"), std::string::npos) << sent.out;
    EXPECT_NE(sent.out.find("C:\\SRC\\R_SUM_~1\\A.TXT"), std::string::npos) << sent.out;

    const ChildResult built = run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("built.img")});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    EXPECT_EQ(read_whole(tree.path("built.img")), read_whole(tree.path("sent.img")));

    const ChildResult compared =
        run_child(built_program("cardimg"), {"diff", "--all", tree.path("sent.img"), tree.path("SRC")});
    EXPECT_EQ(compared.exit_code, 0) << compared.err;
    EXPECT_EQ(compared.out, "same \\CAF_~1.TXT <- " + tree.path("SRC/caf\xc3\xa9.txt") +
                                "\n"
                                "same \\__~1.TXT <- " +
                                tree.path("SRC/\xf0\x9f\x98\x80.txt") +
                                "\n"
                                "same \\R_SUM_~1\\ <- " +
                                tree.path("SRC/r\xc3\xa9sum\xc3\xa9") +
                                "\n"
                                "same \\R_SUM_~1\\A.TXT <- " +
                                tree.path("SRC/r\xc3\xa9sum\xc3\xa9/a.txt") +
                                "\n"
                                "the card holds the tree exactly: 3 files and 1 directory\n");

    const ChildResult extracted =
        run_child(built_program("cardimg"), {"extract", tree.path("sent.img"), tree.path("OUT")});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(read_whole(tree.path("OUT/CAF_~1.TXT")), "coffee");
    EXPECT_EQ(read_whole(tree.path("OUT/__~1.TXT")), "smile");
    EXPECT_EQ(read_whole(tree.path("OUT/R_SUM_~1/A.TXT")), "a");
}

}  // namespace
}  // namespace talverin::testing
