// The built programs as a user runs them.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/subprocess.h"
#include "support/console_texts.h"

namespace talverin::testing {
namespace {

using namespace std::string_literals;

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

// On a machine without ports detection goes on until the user stops it.
TEST(Programs, HostedRunWithoutPortsDetectsUntilCtrlBreak) {
    const std::string input = "X\n";
    ChildOptions typed;
    typed.input = &input;
    typed.interrupt_when = "Detecting on port.......";
    ChildOptions from_command_line;
    from_command_line.working_dir = TALVERIN_SOURCE_DIR;
    from_command_line.interrupt_when = typed.interrupt_when;
    struct Case {
        std::vector<std::string> args;
        const ChildOptions* options;
        std::string before_detection;  // after the banner
    };
    const Case cases[] = {
        {{}, &typed, PROMPT},  // NULs kept on a pipe
        {{"examples", "/T:1", "/Y:512/A:8", "/D:7"}, &from_command_line, ""},
    };
    for (const Case& c : cases) {
        const ChildResult result = run_child(built_program("talverin"), c.args, *c.options);
        ASSERT_FALSE(result.timed_out);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, BANNER + c.before_detection + DETECTING + "\n\r^C\n\r");
    }
}

// Once the handler is in, a killed run still ends through the break abort.
TEST(Programs, HostedTermAndHangupActAsCtrlBreakDuringDetection) {
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        ChildOptions options;
        options.working_dir = TALVERIN_SOURCE_DIR;
        options.interrupt_when = "Detecting on port.......";
        options.interrupt_signal = signal_number;
        const ChildResult result = run_child(built_program("talverin"), {"examples"}, options);
        ASSERT_TRUE(result.exited) << signal_number;
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, BANNER + DETECTING + "\n\r^C\n\r");
    }
}

TEST(Programs, HostedEndOfInputAtThePromptEndsAsTheBreakKeyWould) {
    const ChildResult result = run_child(built_program("talverin"), {});
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.out, BANNER + PROMPT);
}

}  // namespace
}  // namespace talverin::testing
