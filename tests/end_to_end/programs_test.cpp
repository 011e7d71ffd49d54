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

// The sim's console is the DOS program's byte for byte; the hosted one
// ends the last line for the shell.
TEST(Programs, CommandLineTooLongIsRefusedFirst) {
    const ChildResult hosted = run_child(built_program("talverin"), {std::string(130, 'A')});
    ASSERT_TRUE(hosted.exited);
    EXPECT_EQ(hosted.exit_code, 255);
    EXPECT_EQ(hosted.out, "\a\n\rCommand line too long!\n");
    const ChildResult sim = run_child(built_program("talverin-sim"), {"--", std::string(130, 'A')});
    ASSERT_TRUE(sim.exited);
    EXPECT_EQ(sim.exit_code, 255);
    EXPECT_EQ(sim.out, "\a\n\rCommand line too long!");
}

TEST(Programs, BadSwitchEndsBeforeThePrompt) {
    const ChildResult hosted = run_child(built_program("talverin"), {"/X"});
    ASSERT_TRUE(hosted.exited);
    EXPECT_EQ(hosted.exit_code, 255);
    EXPECT_EQ(hosted.out, BANNER + "\n\rINADEQUATE INPUT PARAMETER!\n");
    const ChildResult sim = run_child(built_program("talverin-sim"), {"--", "/X"});
    ASSERT_TRUE(sim.exited);
    EXPECT_EQ(sim.exit_code, 255);
    EXPECT_EQ(sim.out, BANNER + "\n\rINADEQUATE INPUT PARAMETER!");
}

// Answered by the Linux front end only as the one word; anything else,
// however like an option it looks, is the DOS program's.
TEST(Programs, HelpAndVersionAloneAreAnsweredOnLinuxTerms) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out_begins;
        std::string err;
    };
    const std::string program = built_program("talverin");
    const Case cases[] = {
        {{"--version"}, 0, "talverin 3.3\n", ""},
        {{"--help"}, 0, "Usage: talverin [SWITCH]... [SOURCE-DIRECTORY]\n", ""},
        {{"--helpx"}, 255, BANNER + "\n\r--helpx does not exist.\a\n", ""},
        // Positional text loses its blanks, as the DOS parser takes it.
        {{"--help", "examples"},
         255,
         BANNER + "\n\r--helpexamples does not exist.\a\n",
         "talverin: hint: --help is no option here, the command line is the DOS program's; for help run: " + program +
             " --help\n"},
    };
    for (const Case& c : cases) {
        const ChildResult result = run_child(program, c.args, nullptr, TALVERIN_SOURCE_DIR);
        ASSERT_TRUE(result.exited) << c.args[0];
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
        EXPECT_EQ(result.out.substr(0, c.out_begins.size()), c.out_begins) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
    }
    const ChildResult help = run_child(built_program("talverin"), {"--help"});
    for (const char* mentioned : {"TALVERIN_COM1", "TALVERIN_LPT4", "/dev/ttyS0", "/dev/parport0", "130"}) {
        EXPECT_NE(help.out.find(mentioned), std::string::npos) << mentioned;
    }
}

TEST(Programs, CardimgVersionAndAnUnknownCommand) {
    const ChildResult version = run_child(built_program("cardimg"), {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "cardimg 3.3\n");
    const ChildResult unknown = run_child(built_program("cardimg"), {"lsit", "card.img"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n')),
              "cardimg: unknown command 'lsit': the commands are list, check, extract, build and diff");
}

// On a machine without ports detection goes on until the user stops it.
TEST(Programs, HostedRunWithoutPortsDetectsUntilCtrlBreak) {
    const std::string input = "examples\n";
    ChildOptions typed;
    typed.input = &input;
    typed.working_dir = TALVERIN_SOURCE_DIR;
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
        {{}, &typed, PROMPT_AS_SHOWN},  // NULs shown as blanks on a pipe too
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

// The line the prompt left open is ended, so the shell's prompt does not
// follow the colon.
TEST(Programs, HostedEndOfInputAtThePromptEndsAsTheBreakKeyWould) {
    const ChildResult result = run_child(built_program("talverin"), {});
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.out, BANNER + PROMPT_AS_SHOWN + "\n");
}

}  // namespace
}  // namespace talverin::testing
