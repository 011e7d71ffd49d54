// The break key: the handler only raises the flag, the abort runs at a poll.

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "run/break_handling.h"
#include "control/driver.h"
#include "run/exits.h"
#include "run/program.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

TEST(CtrlBreak, HandlerOnlyRaisesTheFlagKeepingTheOtherBits) {
    VirtualRun run;
    run.run_body([&](Program& program) {
        start_up(program, "$");
        program.link.set_flags(LINK_SERIAL | LINK_FORCED);
        install_break_handler(program);
        // Counted after the install, so only calls made by the press itself would change it.
        const int sets_before = run.pc.ctrl_break.set_calls();
        run.pc.ctrl_break.press();
        EXPECT_EQ(program.link.flags.load(), LINK_SERIAL | LINK_FORCED | BREAK_REQUESTED);
        EXPECT_EQ(run.console(), "");
        EXPECT_EQ(run.pc.ctrl_break.set_calls(), sets_before);
        // Leaves through the program's own exit path.
        exit_restoring(program);
    });
}

// A poll that finds the flag raised does not return, so ran_after_poll stays false and the exit
// code is 1, not the 0 of a completed run.
TEST(CtrlBreak, AbortRunsAtThePollAndNothingAfterIt) {
    VirtualRun run;
    bool ran_before_poll = false, ran_after_poll = false;
    const std::uint8_t code = run.run_body([&](Program& program) {
        start_up(program, "$");
        program.link.set_flags(LINK_SERIAL);
        install_break_handler(program);
        poll_break_on_port(program);  // nothing pressed: returns
        run.pc.ctrl_break.press();
        ran_before_poll = true;
        poll_break_on_port(program);
        ran_after_poll = true;
        exit_completed(program);
    });
    EXPECT_TRUE(ran_before_poll);
    EXPECT_FALSE(ran_after_poll);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(run.console(), "\n\r^C\n\r");
    // The abort has cleared BREAK_REQUESTED again and left the link bits alone.
    EXPECT_EQ(run.program().link.flags.load(), LINK_SERIAL);
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
    EXPECT_EQ(run.pc.process.released_blocks.size(), 1u);
}

// exit_completed does not look at the flag, so a press after the last poll still ends with code 0
// and the normal completion text.
TEST(CtrlBreak, PressWithNoWaitAfterItIsNeverSeen) {
    VirtualRun run;
    const std::uint8_t code = run.run_body([&](Program& program) {
        start_up(program, "$");
        install_break_handler(program);
        run.pc.ctrl_break.press();
        exit_completed(program);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run.console(), "\n\n\rTransfer Completed!");
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
}

// Before the program installs its handler the platform's own break ends the
// program at the prompt; the program has nothing to put back.
TEST(CtrlBreak, PlatformBreakAtThePromptEndsTheRun) {
    struct Case {
        const char* input;
        bool pressed;
    };
    // Running out of input and a break pressed before a valid answer must end alike.
    for (const Case& c : {Case{"", false}, Case{"C:\\SRC\n", true}}) {
        VirtualRun run(c.input);
        if (c.pressed) run.pc.ctrl_break.press();
        EXPECT_EQ(run.run(), VirtualConsole::PLATFORM_BREAK_CODE);
        const std::string console = run.console();
        // The suffix s keeps the leading NUL, at which a plain literal would end when turned into
        // a string. The tail is six characters: NUL, colon, ^, C, CR, LF. A console shorter than
        // that makes substr throw.
        EXPECT_EQ(console.substr(console.size() - 6), "\0:^C\r\n"s) << c.input;
        // No set call means the program's handler was never installed.
        EXPECT_EQ(run.pc.ctrl_break.set_calls(), 0);
        EXPECT_TRUE(run.pc.process.released_blocks.empty());
    }
}

}  // namespace
}  // namespace talverin::testing
