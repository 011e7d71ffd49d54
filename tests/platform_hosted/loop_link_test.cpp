// A symbolic link to a directory that holds it leads the scan round and
// round, into a path too long at last. The DOS view leaves such a link out,
// as it leaves out an entry that holds no data, and names it once with
// where it leads; the rest of the tree goes. talverin, talverin-sim and
// cardimg build see the tree through that one view.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

using Names = std::vector<std::string>;

struct LoopCase {
    const char* name;
    // Makes the link in the tree below DATA/SRC; returns the notice, with
    // TREE for the tree's host directory, or empty when none is due.
    std::function<std::string(const TempTree&)> link;
    Names card;  // the names cardimg list shows, indented by depth
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

const Names PLAIN_CARD{"A.TXT", "OTHER\\", "  O.TXT", "SUB\\", "  B.TXT"};

const LoopCase LOOP_CASES[] = {
    {"ToItsParent",
     [](const TempTree& tree) {
         symlink("..", tree.path("DATA/SRC/SUB/UP").c_str());
         return std::string("skipped, a link back up the tree: TREE/SUB/UP -> TREE");
     },
     PLAIN_CARD},
    {"ToItsOwnDirectory",
     [](const TempTree& tree) {
         symlink(".", tree.path("DATA/SRC/SUB/HERE").c_str());
         return std::string("skipped, a link back up the tree: TREE/SUB/HERE -> TREE/SUB");
     },
     PLAIN_CARD},
    {"ToTheHostRoot",
     [](const TempTree& tree) {
         symlink("/", tree.path("DATA/SRC/SUB/ROOT").c_str());
         return std::string("skipped, a link back up the tree: TREE/SUB/ROOT -> /");
     },
     PLAIN_CARD},
    {"ByItsAbsolutePath",
     [](const TempTree& tree) {
         symlink(tree.path("DATA/SRC").c_str(), tree.path("DATA/SRC/SUB/TOP").c_str());
         return std::string("skipped, a link back up the tree: TREE/SUB/TOP -> TREE");
     },
     PLAIN_CARD},
    // A link sideways is no loop: what it leads to is sent again there.
    {"ToASibling",
     [](const TempTree& tree) {
         symlink("../OTHER", tree.path("DATA/SRC/SUB/SIDE").c_str());
         return std::string();
     },
     {"A.TXT", "OTHER\\", "  O.TXT", "SUB\\", "  B.TXT", "  SIDE\\", "    O.TXT"}},
};

std::string with_tree(std::string text, const std::string& tree) {
    for (std::size_t at = text.find("TREE"); at != std::string::npos; at = text.find("TREE", at + tree.size())) {
        text.replace(at, 4, tree);
    }
    return text;
}

// The name column of cardimg list's table.
Names names_on_card(const std::string& image) {
    const ChildResult listed = run_child(built_program("cardimg"), {"list", image});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::istringstream lines(listed.out);
    Names names;
    std::size_t column = std::string::npos;
    for (std::string line; std::getline(lines, line);) {
        if (column == std::string::npos) {
            if (line.find("offset") != std::string::npos) column = line.rfind("name");
            continue;
        }
        if (line.size() <= column || line.find_first_not_of(' ') > column) break;
        names.push_back(line.substr(column));
    }
    return names;
}

class LoopLink : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override {
        tree_.dir("DATA/SRC/SUB");
        tree_.dir("DATA/SRC/OTHER");
        tree_.file("DATA/SRC/A.TXT", "a");
        tree_.file("DATA/SRC/SUB/B.TXT", "b");
        tree_.file("DATA/SRC/OTHER/O.TXT", "o");
        const std::string notice = GetParam().link(tree_);
        host_ = tree_.path("DATA/SRC");
        notice_ = notice.empty() ? std::string() : with_tree(notice, host_);
    }

    std::string line_of(const char* program) const {
        return notice_.empty() ? std::string() : std::string(program) + ": " + notice_ + "\n";
    }

    TempTree tree_;
    std::string host_;
    std::string notice_;
};

TEST_P(LoopLink, TheSimSendsTheRestAndNamesTheLinkOnce) {
    const ChildResult result =
        run_child(built_program("talverin-sim"), {"--lpt", "1", "--com", "none", "--device", "lpt1", "--card",
                                                  tree_.path("card.img"), "--", host_});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(result.out.ends_with(COMPLETED)) << result.out;
    EXPECT_EQ(result.err, line_of("talverin"));
    EXPECT_EQ(names_on_card(tree_.path("card.img")), GetParam().card);
}

TEST_P(LoopLink, CardimgBuildTakesTheSameTree) {
    const ChildResult result = run_child(built_program("cardimg"), {"build", host_, tree_.path("built.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, line_of("cardimg"));
    EXPECT_EQ(names_on_card(tree_.path("built.img")), GetParam().card);
}

// The check before the wait passes the tree, and names the link once.
TEST_P(LoopLink, TalverinGoesOnToTheWait) {
    ChildOptions options;
    options.working_dir = tree_.path("DATA");
    options.interrupt_when = "Detecting on port.......";
    const ChildResult result = run_child(built_program("talverin"), {"SRC"}, options);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, BANNER + DETECTING + BREAK);
    EXPECT_EQ(result.err, line_of("talverin") +
                              "talverin: hint: no serial or parallel port is present; name the card writer's with "
                              "TALVERIN_COM1..TALVERIN_COM4 or TALVERIN_LPT1..TALVERIN_LPT4, e.g. "
                              "TALVERIN_COM1=/dev/ttyUSB0\n");
}

INSTANTIATE_TEST_SUITE_P(Links, LoopLink, ::testing::ValuesIn(LOOP_CASES),
                         [](const ::testing::TestParamInfo<LoopCase>& param) { return param.param.name; });

}  // namespace
}  // namespace talverin::testing
