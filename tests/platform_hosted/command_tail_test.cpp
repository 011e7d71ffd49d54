// The hosted command tail from argv: host paths in their DOS form.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/hosted/hosted_platform.h"
#include "platform_hosted/temp_tree.h"

namespace talverin::testing {
namespace {

// Builds a HostedPlatform from argument words and reads back the tail its process hands out,
// carriage return included, so that path conversion and the length limit are tested together. The
// first test works from inside a temporary tree, because relative words are resolved against the
// current directory, and leaves it before the tree goes out of scope.
std::string tail_text(HostedPlatform& hosted) {
    const CommandTail tail = hosted.platform().process.command_tail();
    return std::string(tail.text.data(), tail.length + 1u);
}

TEST(HostedCommandTail, HostPathsBecomeDosPathsAndSwitchesStay) {
    TempTree tree;
    tree.dir("proj/My Documents");
    tree.file("proj/readme.md", "m");
    ASSERT_EQ(chdir(tree.root().c_str()), 0);
    // Dropping the five characters of "/tmp/" leaves the directory's own name: /tmp/ab3 becomes
    // Z:\TMP\AB3 once upper-cased below.
    std::string dos_root = "Z:\\TMP\\" + tree.root().substr(5);
    for (char& c : dos_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::vector<std::string> words;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {{"plain", "words"}, " plain words\r"},
        {{tree.path("proj/readme.md")}, " " + dos_root + "\\PROJ\\README.MD\r"},
        {{"proj/My Documents", "/T:1"}, " PROJ\\MYDOCU~1 /T:1\r"},
        {{"/T:1/Y:2", "/Y:512/A:8", "SRC", "/"}, " /T:1/Y:2 /Y:512/A:8 SRC /\r"},
        {{"proj/missing"}, " proj/missing\r"},  // passes as it is, to be refused later
    };
    for (const Case& c : cases) {
        HostedPlatform hosted(c.words);
        // Asserted first, since the tail is worth comparing only if the words fitted.
        ASSERT_TRUE(hosted.command_line_fits());
        EXPECT_EQ(tail_text(hosted), c.tail) << c.words[0];
    }
    ASSERT_EQ(chdir("/"), 0);
}

TEST(HostedCommandTail, LengthLimitCountsTheDosForm) {
    // The leading blank counts: 125 letters make 126, the most that fits.
    EXPECT_TRUE(HostedPlatform({std::string(125, 'A')}).command_line_fits());
    EXPECT_FALSE(HostedPlatform({std::string(126, 'A')}).command_line_fits());
    // 25 x " /tmp" is 125 characters; as 25 x " Z:\TMP" it is 175.
    EXPECT_FALSE(HostedPlatform(std::vector<std::string>(25, "/tmp")).command_line_fits());
    // 25 x " tmp" is only 100 characters.
    EXPECT_TRUE(HostedPlatform(std::vector<std::string>(25, "tmp")).command_line_fits());
}

}  // namespace
}  // namespace talverin::testing
