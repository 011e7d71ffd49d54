/*
 * Runs the source path check against a virtual disk instead of a canned listing, so the outcome
 * depends on what the directory search really finds. Each run stages drive C, puts a path straight
 * into the program's buffer and starts either the check alone or the whole main sequence. The exit
 * code and the console text then tell whether the path passed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "control/driver.h"
#include "run/messages.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

void stage(VirtualRun& run) {
    VirtualNode& src = run.pc.disk.drive('C').add_dir("SRC");
    src.add_file("A.TXT", 1);
    src.add_dir("HIDDEN", ATTR_HIDDEN);
}

// Writes no terminator; the stored length alone says where the path ends.
void set_source_path(Program& program, const std::string& path) {
    std::copy(path.begin(), path.end(), program.path_buffer.begin());
    program.source_path_length = static_cast<std::uint8_t>(path.size());
}

TEST(CheckSourcePath, TakesWhatTheListingFinds) {
    struct Case {
        const char* path;
        bool passes;
    };
    // A file passes as well as a directory, and lower case with a forward slash finds the same
    // directory. The hidden directory exists but counts as missing.
    const Case cases[] = {
        {"C:\\SRC", true},         {"C:\\SRC\\A.TXT", true},   {"c:/src", true},
        {"C:\\NOPE", false},       {"C:\\SRC\\HIDDEN", false}, {"C:\\NOPE\\A.TXT", false},
    };
    for (const Case& c : cases) {
        VirtualRun run;
        stage(run);
        const std::uint8_t code = run.run_body([&](Program& program) {
            set_source_path(program, c.path);
            check_source_path(program);
            // Reached only if the check returns, so code 0 means the path passed and 255 means the
            // check ended the run.
            end_process_now(0);
        });
        EXPECT_EQ(code, c.passes ? 0 : 255) << c.path;
        EXPECT_EQ(run.console(), c.passes ? "" : std::string("\n\r") + c.path + " does not exist.\a") << c.path;
    }
}

// A path from the command line that names nothing ends the run there:
// no prompt, no link set-up.
TEST(CheckSourcePath, MissingCommandLinePathEndsWithoutPrompting) {
    VirtualRun run("TYPED\n");
    stage(run);
    run.set_tail(" C:\\MISSING");
    const std::uint8_t code = run.run_body([](Program& program) {
        // As the switch parser leaves it.
        set_source_path(program, "C:\\MISSING");
        main_sequence(program);
    });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(run.console(), "\n\rZEMTAR TALVERIN Version 3.3\n\rC:\\MISSING does not exist.\a");
    EXPECT_EQ(run.pc.ctrl_break.handler().entry, nullptr);
}

}  // namespace
}  // namespace talverin::testing
