// talverin-sim's console at exit: on a terminal the last line is ended, as
// talverin ends it, so the shell's prompt starts on a line of its own; on a
// pipe or in a file the bytes are the DOS console's, nothing added.

#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "support/console_texts.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

struct EndCase {
    const char* what;
    std::vector<std::string> args;
    std::string console;  // byte for byte, as a pipe gets it
    std::string ending;   // what a terminal gets behind it
};

TEST(SimConsoleEnd, ATerminalGetsTheLastLineEndedAPipeAndAFileTheBytes) {
    const EndCase cases[] = {
        {"a refused switch", {"--", "/X"}, BANNER + "\n\rINADEQUATE INPUT PARAMETER!", "\n"},
        {"a command line too long", {"--", std::string(130, 'A')}, "\a\n\rCommand line too long!", "\n"},
        // The break echo ends its line already.
        {"the end of input at the prompt", {}, BANNER + PROMPT + "^C\r\n", ""},
    };
    for (const EndCase& c : cases) {
        const ChildResult piped = run_child(built_program("talverin-sim"), c.args);
        ASSERT_TRUE(piped.exited) << c.what;
        EXPECT_EQ(piped.out, c.console) << c.what;

        SpawnedChild to_file(built_program("talverin-sim"), c.args, {});
        EXPECT_EQ(to_file.wait().out, c.console) << c.what;

        PtyPair pty;
        termios raw = pty.settings();
        cfmakeraw(&raw);  // no LF to CR LF on the way: the bytes as written
        tcsetattr(pty.master(), TCSANOW, &raw);
        SpawnOptions on_terminal;
        on_terminal.stdout_path = pty.slave_path();
        SpawnedChild shown(built_program("talverin-sim"), c.args, on_terminal);
        EXPECT_EQ(shown.wait().exit_code, piped.exit_code) << c.what;
        const std::vector<std::uint8_t> bytes = pty.received();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.console + c.ending) << c.what;
    }
}

}  // namespace
}  // namespace talverin::testing
