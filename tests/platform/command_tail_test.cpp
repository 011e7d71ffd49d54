// The DOS command tail built from a Linux command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/command_tail.h"

namespace talverin::testing {
namespace {

// Checks the bytes build_command_tail makes from a list of words, and when it refuses them. The
// tests read a built tail through tail_bytes, which takes one character more than the stored
// length, because the closing carriage return is in the text but not counted. A list that is too
// long gives an empty result, so success is asserted before the tail is read.
std::string tail_bytes(const CommandTail& tail) {
    return std::string(tail.text.data(), tail.length + 1u);
}

TEST(CommandTail, LeadingBlankWordsJoinedByBlanksThenCr) {
    struct Case {
        std::vector<std::string> words;
        std::string bytes;
    };
    const Case cases[] = {
        {{}, "\r"},
        {{"C:\\SRC"}, " C:\\SRC\r"},
        {{"/T:1", "/Y:512/A:8", "SRC"}, " /T:1 /Y:512/A:8 SRC\r"},
        {{"my dir"}, " my dir\r"},
    };
    for (const Case& c : cases) {
        const auto tail = build_command_tail(c.words, nullptr);
        ASSERT_TRUE(tail);
        EXPECT_EQ(tail_bytes(*tail), c.bytes);
        EXPECT_EQ(tail->length, c.bytes.size() - 1);
    }
}

TEST(CommandTail, HoldsAtMost126Characters) {
    const std::string word125(125, 'A');
    EXPECT_TRUE(build_command_tail({word125}, nullptr));                 // 126 with the blank
    EXPECT_FALSE(build_command_tail({word125 + "A"}, nullptr));          // 127
    // 60 and 70 characters with a blank before each make 132: the limit is on the joined tail, not
    // on a single word.
    EXPECT_FALSE(build_command_tail({std::string(60, 'A'), std::string(70, 'B')}, nullptr));
}

TEST(CommandTail, OnlyWordsWithASlashButNotALoneSlashAreRewritten) {
    std::vector<std::string> asked;
    const DosPathRewriter rewrite = [&](const std::string& word) -> std::optional<std::string> {
        asked.push_back(word);
        if (word == "/tmp/src") return std::string("Z:\\TMP\\SRC");
        // An empty answer keeps the word as typed, which is how /T:1 passes although its slash
        // gets it asked about.
        return std::nullopt;
    };
    const auto tail = build_command_tail({"/tmp/src", "/T:1", "/", "plain", "a\\b"}, rewrite);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail_bytes(*tail), " Z:\\TMP\\SRC /T:1 / plain a\\b\r");
    EXPECT_EQ(asked, (std::vector<std::string>{"/tmp/src", "/T:1"}));
}

}  // namespace
}  // namespace talverin::testing
