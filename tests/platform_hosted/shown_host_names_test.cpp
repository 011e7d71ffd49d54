// A name in the tree reaches a terminal through the programs' stderr lines
// (and cardimg build -v's list): one that holds an escape sequence, a line
// end or bytes that are no UTF-8 is shown escaped, so it can neither drive
// the terminal nor forge a line; a plain UTF-8 name is shown as it is.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform_hosted/temp_tree.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

struct HostileName {
    const char* name;
    std::string bytes;  // the name in the tree
    std::string shown;  // as the lines show it
    std::string alias;  // its 8.3 alias, as cardimg names it on the card
};

void PrintTo(const HostileName& c, std::ostream* os) { *os << c.name; }

// The programs run as a user without root's power over permissions when
// the tests run as root, copied beside the tree so that user reaches them.
class ShownHostNames : public ::testing::TestWithParam<HostileName> {
protected:
    std::string src(const std::string& below = "") const {
        return tree_.path("SRC") + (below.empty() ? "" : "/" + below);
    }
    // The path of the hostile entry as every line shows it.
    std::string shown_entry() const { return src() + "/" + GetParam().shown; }

    ChildResult run(const std::string& program, const std::vector<std::string>& args, bool as_plain_user = false) {
        const std::string copy = tree_.path(program);
        if (!std::filesystem::exists(copy)) {
            std::filesystem::copy_file(built_program(program), copy);
            chmod(copy.c_str(), 0755);
        }
        SpawnOptions options;
        options.working_dir = tree_.root();
        if (as_plain_user && geteuid() == 0) options.as_user = NOBODY;
        SpawnedChild child(copy, args, options);
        return child.wait();
    }
    ChildResult talverin(bool as_plain_user = false) { return run("talverin", {"SRC"}, as_plain_user); }
    ChildResult sim(bool as_plain_user = false) {
        return run("talverin-sim", {"--drive", "C=" + tree_.root(), "--", "C:\\SRC"}, as_plain_user);
    }
    // The image goes into out/, which anyone may write.
    ChildResult cardimg_build(bool as_plain_user = false, bool verbose = false) {
        tree_.dir("out");
        chmod(tree_.path("out").c_str(), 0777);
        std::vector<std::string> args{"build", src(), tree_.path("out/card.img")};
        if (verbose) args.insert(args.begin() + 1, "-v");
        return run("cardimg", args, as_plain_user);
    }

    TempTree tree_;
};

TEST_P(ShownHostNames, ASkippedEntryIsNamedEscaped) {
    tree_.dir("SRC");
    ASSERT_EQ(mkfifo(src(GetParam().bytes).c_str(), 0644), 0);

    const ChildResult hosted = talverin();
    EXPECT_EQ(hosted.exit_code, 255);
    EXPECT_EQ(hosted.err, "talverin: skipped, not a regular file: " + shown_entry() + "\n");
    const ChildResult simulated = sim();
    EXPECT_EQ(simulated.exit_code, 255);
    EXPECT_EQ(simulated.err, "talverin: skipped, not a regular file: " + shown_entry() + "\n");
    const ChildResult built = cardimg_build();
    EXPECT_EQ(built.exit_code, 1);
    EXPECT_EQ(built.err,
              "cardimg: skipped, not a regular file: " + shown_entry() + "\ncardimg: No files to transfer!\n");
}

TEST_P(ShownHostNames, AnUnreadableDirectoryIsNamedEscaped) {
    tree_.dir("SRC");
    tree_.file("SRC/A.TXT", "a");
    tree_.dir("SRC/" + GetParam().bytes);
    ASSERT_EQ(chmod(src(GetParam().bytes).c_str(), 0), 0);
    const std::string line = "cannot read directory " + shown_entry() + ": Permission denied\n";

    const ChildResult hosted = talverin(true);
    EXPECT_EQ(hosted.exit_code, 255);
    EXPECT_EQ(hosted.err, "talverin: " + line);
    const ChildResult simulated = sim(true);
    EXPECT_EQ(simulated.exit_code, 255);
    EXPECT_EQ(simulated.err, "talverin: " + line);
    const ChildResult built = cardimg_build(true);
    EXPECT_EQ(built.exit_code, 1);
    EXPECT_EQ(built.err, "cardimg: Cannot read directory: \\" + GetParam().alias + "\ncardimg: " + line);
}

TEST_P(ShownHostNames, AFileThatCannotBeReadIsNamedEscaped) {
    tree_.dir("SRC");
    tree_.file("SRC/" + GetParam().bytes, "secret");
    ASSERT_EQ(chmod(src(GetParam().bytes).c_str(), 0), 0);

    const ChildResult simulated = sim(true);
    EXPECT_EQ(simulated.exit_code, 255);
    EXPECT_EQ(simulated.err, "talverin: " + shown_entry() + ": Permission denied (DOS error 5)\n");
    const ChildResult built = cardimg_build(true);
    EXPECT_EQ(built.exit_code, 1);
    EXPECT_EQ(built.err, "cardimg: " + shown_entry() + ": cannot open: Permission denied\n");
}

TEST_P(ShownHostNames, CardimgBuildListsTheFileEscaped) {
    tree_.dir("SRC");
    tree_.file("SRC/" + GetParam().bytes, "abc");
    const ChildResult built = cardimg_build(false, true);
    EXPECT_EQ(built.exit_code, 0) << built.err;
    // The reserved area, the header, one entry and a terminator, the data.
    EXPECT_EQ(built.out, shown_entry() + " -> \\" + GetParam().alias + "\n1 file, 0 directories, 99 bytes written to " +
                             tree_.path("out/card.img") + "\n");
    EXPECT_EQ(built.err, "");
}

// The paths a command line names, as the tools' error lines show them.
TEST_P(ShownHostNames, APathOnTheCommandLineIsNamedEscaped) {
    const std::string named = tree_.path(GetParam().bytes);
    const std::string shown = tree_.path(GetParam().shown);
    const ChildResult checked = run("cardimg", {"check", named});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_EQ(checked.err, "cardimg: " + shown + ": No such file or directory\n");
    const ChildResult compared = run("cardimg", {"diff", "card.img", named});
    EXPECT_EQ(compared.exit_code, 2);
    EXPECT_EQ(compared.err, "cardimg: " + shown + ": No such file or directory\n");
    const ChildResult card = run("talverin-sim", {"--card", tree_.path("nowhere/" + GetParam().bytes), "--"});
    EXPECT_EQ(card.exit_code, 3);
    EXPECT_EQ(card.err, "talverin-sim: cannot write " + tree_.path("nowhere/" + GetParam().shown) +
                            ": No such file or directory\n");

    tree_.dir("SRC");
    tree_.file("SRC/A.TXT", "a");
    tree_.file(GetParam().bytes, "old");
    const ChildResult built = run("cardimg", {"build", src(), named});
    EXPECT_EQ(built.exit_code, 1);
    EXPECT_EQ(built.err, "cardimg: " + shown + ": refused: exists (--force replaces it)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShownHostNames,
    ::testing::Values(
        // Sets the terminal's title, then clears the screen.
        HostileName{"TerminalTitleAndClear", "x\x1b]0;pwned\a\x1b[2J", "x\\e]0;pwned\\x07\\e[2J", "X__0_P~1"},
        HostileName{"ForgedLine", "a\ntalverin: done", "a\\ntalverin: done", "A_TALV~1"},
        HostileName{"CarriageReturn", "over\rwrite", "over\\rwrite", "OVER_W~1"},
        HostileName{"Bell", "ring\a", "ring\\x07", "RING_~1"},
        HostileName{"Tab", "a\tb", "a\\tb", "A_B~1"},
        // The 8-bit CSI, which some terminals take as ESC [.
        HostileName{"C1Control", "a\xc2\x9b"
                                 "2J",
                    "a\\xC2\\x9B2J", "A_2J~1"},
        HostileName{"InvalidUtf8", "caf\xe9", "caf\\xE9", "CAF_~1"},
        HostileName{"Backslash", "back\\slash", "back\\\\slash", "BACK_S~1"},
        HostileName{"Utf8Kept", "café", "café", "CAF_~1"}),
    [](const ::testing::TestParamInfo<HostileName>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
