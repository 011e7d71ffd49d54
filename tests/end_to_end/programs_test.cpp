// The built programs as a user runs them.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/subprocess.h"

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

TEST(Programs, SimPrintsBannerAndPromptExactly) {
    const std::string input = "X\n";
    const ChildResult result = run_child(built_program("talverin-sim"), {}, &input);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.out.substr(0, BANNER.size() + PROMPT.size()), BANNER + PROMPT);
    EXPECT_EQ(result.err, "");
}

TEST(Programs, SimEndsCleanlyAtEndOfInput) {
    const ChildResult result = run_child(built_program("talverin-sim"), {});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, BANNER + PROMPT + "^C\r\n");
}

TEST(Programs, SimRefusedMemoryShrink) {
    const ChildResult result = run_child(built_program("talverin-sim"), {"--refuse-memory"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out, "\a\r\nMemory allocation error!");
}

TEST(Programs, SimRefusesABadOptionBeforeTheProgramRuns) {
    const ChildResult result = run_child(built_program("talverin-sim"), {"--no-such-option"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage: talverin-sim"), std::string::npos);
}

TEST(Programs, CommandLineTooLongIsRefusedFirst) {
    for (const char* name : {"talverin", "talverin-sim"}) {
        const std::vector<std::string> args =
            name == std::string("talverin") ? std::vector<std::string>{std::string(130, 'A')}
                                            : std::vector<std::string>{"--", std::string(130, 'A')};
        const ChildResult result = run_child(built_program(name), args);
        ASSERT_TRUE(result.exited) << name;
        EXPECT_EQ(result.exit_code, 255) << name;
        EXPECT_EQ(result.out, "\a\n\rCommand line too long!") << name;
    }
}

TEST(Programs, BadSwitchEndsBeforeThePrompt) {
    for (const char* name : {"talverin", "talverin-sim"}) {
        const bool sim = name == std::string("talverin-sim");
        const ChildResult result =
            run_child(built_program(name), sim ? std::vector<std::string>{"--", "/X"} : std::vector<std::string>{"/X"});
        ASSERT_TRUE(result.exited) << name;
        EXPECT_EQ(result.exit_code, 255) << name;
        EXPECT_EQ(result.out, BANNER + "\n\rINADEQUATE INPUT PARAMETER!") << name;
    }
}

TEST(Programs, HostedProgramKeepsNulsOnAPipe) {
    const std::string input = "X\n";
    const ChildResult result = run_child(built_program("talverin"), {}, &input);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.out.substr(0, BANNER.size() + PROMPT.size()), BANNER + PROMPT);
}

TEST(Programs, HostedEndOfInputAtThePromptEndsAsTheBreakKeyWould) {
    const ChildResult result = run_child(built_program("talverin"), {});
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.out, BANNER + PROMPT);
}

}  // namespace
}  // namespace talverin::testing
