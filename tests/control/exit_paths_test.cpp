// Every way out of the program: what it prints, what it puts back, the code.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "run/break_handling.h"
#include "control/driver.h"
#include "run/exits.h"
#include "run/program.h"
#include "support/virtual_run.h"
#include "support/console_texts.h"

namespace talverin::testing {
namespace {

using namespace std::string_literals;

// One way out and what it must leave behind. The leave function is called after start_up, and also
// after install_break_handler where handler_installed is set.
struct ExitCase {
    const char* name;
    bool handler_installed;  // the exit is reached after install_break_handler
    std::function<void(Program&)> leave;
    std::string printed;     // after the banner
    std::uint8_t code;
};

// GoogleTest calls this to show a parameter, so a failure names the case instead of dumping the
// bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitPaths : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitPaths, PrintsRestoresReleasesAndEnds) {
    const ExitCase& c = GetParam();
    VirtualRun run;
    // Set only if the exit function returns to its caller, which none of them may do.
    bool after_exit_ran = false;
    const std::uint8_t code = run.run_body([&](Program& program) {
        start_up(program, "\n\rZEMTAR TALVERIN Version 3.3$");
        if (c.handler_installed) {
            install_break_handler(program);
            // Makes sure there is something to restore. If installing changed nothing, the same
            // check after the run would pass without any restoring.
            EXPECT_FALSE(run.pc.ctrl_break.in_initial_state());
        }
        c.leave(program);
        after_exit_ran = true;
    });
    EXPECT_FALSE(after_exit_ran);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(run.console(), BANNER + c.printed);
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
    // Exactly one release is required, so an exit that frees the program's block twice fails as
    // well as one that forgets it. The assertion also guards the index below.
    ASSERT_EQ(run.pc.process.released_blocks.size(), 1u);
    EXPECT_EQ(run.pc.process.released_blocks[0], VirtualProcess::PROGRAM_SEGMENT);
}

// The codes fall into three groups: 0 for a completed transfer, 1 for the two break aborts, 255
// for the rest. exit_plain and exit_bad_parameter appear both with and without the handler
// installed, because they must restore the break state in one case and cope with nothing saved in
// the other. The "$" ends a message and is not printed, so it is absent from the expected text.
INSTANTIATE_TEST_SUITE_P(
    AllExits, ExitPaths,
    ::testing::Values(
        ExitCase{"completed", true, exit_completed, "\n\n\rTransfer Completed!", 0},
        ExitCase{"restoring", true, exit_restoring, "", 255},
        ExitCase{"plain_before_setup", false, [](Program& p) { exit_plain(p, "\a\n\rSome error!$"); },
                 "\a\n\rSome error!", 255},
        ExitCase{"plain_after_setup", true, [](Program& p) { exit_plain(p, "\a\n\rSome error!$"); },
                 "\a\n\rSome error!", 255},
        ExitCase{"bad_parameter_before_setup", false, exit_bad_parameter,
                 "\n\rINADEQUATE INPUT PARAMETER!", 255},
        ExitCase{"bad_parameter_after_setup", true, exit_bad_parameter,
                 "\n\rINADEQUATE INPUT PARAMETER!", 255},
        ExitCase{"detection_abort", true, abort_on_break_detection, "\n\r^C\n\r", 1},
        ExitCase{"port_abort", true, abort_on_break_port, "\n\r^C\n\r", 1}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(ExitPaths, ExitBeforeSetupLeavesBreakStateUntouched) {
    VirtualRun run;
    run.run_body([&](Program& program) {
        start_up(program, "$");
        exit_bad_parameter(program);
    });
    // Not even written back with the same values: the platform's state is
    // the program's business only from install_break_handler on.
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
    EXPECT_EQ(run.pc.ctrl_break.set_calls(), 0);
}

TEST(ExitPaths, BreakStateFoundAtInstallIsWhatComesBack) {
    VirtualRun run;
    int other_handler_runs = 0;
    // Static, so that the lambda below can use it without a capture. The initializer runs only
    // once, which is why the pointer is assigned separately each time the test runs.
    static int* counter = nullptr;
    counter = &other_handler_runs;
    const BreakVector resident{[](void*) { ++*counter; }, nullptr};
    // The state is changed before the program starts, so the handler that must come back is the
    // resident one. An exit that merely reset the handler to an empty one would fail the
    // comparison at the end.
    run.pc.ctrl_break.set_checking(true);
    run.pc.ctrl_break.set_handler(resident);
    run.run_body([](Program& program) {
        start_up(program, "$");
        install_break_handler(program);
        exit_completed(program);
    });
    EXPECT_TRUE(run.pc.ctrl_break.checking());
    EXPECT_EQ(run.pc.ctrl_break.handler(), resident);
}

}  // namespace
}  // namespace talverin::testing
