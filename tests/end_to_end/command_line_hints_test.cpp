// The hosted program's hints for the usual Linux mistakes on its DOS
// command line: each one line on stderr after the program's own message,
// which stays as it is.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/pty_pair.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

struct Case {
    std::vector<std::string> args;
    std::string message;  // the console's, after the banner
    std::string hint;     // after "talverin: hint: "; empty: none
};

TEST(CommandLineHints, EachMistakeGetsItsHintAfterTheProgramsOwnMessage) {
    TempTree tree;
    tree.dir("My Documents");
    tree.file("My Documents/a.txt", "a");
    tree.dir("src");
    tree.file("src/a.txt", "a");
    const std::string program = built_program("talverin");
    const Case cases[] = {
        {{"/dev/null", "src"},
         "\n\rINADEQUATE INPUT PARAMETER!",
         "/dev/null is a device, not a source directory; the card writer's port is named in the environment, not "
         "on the command line: TALVERIN_COM1=/dev/null " + program + " src"},
        // The port switch on the line names the slot to set.
        {{"/dev/ttyUSB97", "/C2", "src"},
         "\n\rINADEQUATE INPUT PARAMETER!",
         "/dev/ttyUSB97 names nothing on this host, so it was read as switches (a / begins one); is the device "
         "plugged in? the card writer's port is named in the environment, not on the command line: "
         "TALVERIN_COM2=/dev/ttyUSB97 " + program + " /C2 src"},
        {{"/data/nothere"},
         "\n\rINADEQUATE INPUT PARAMETER!",
         "/data/nothere names nothing on this host, so it was read as switches (a / begins one); a Linux path is "
         "handed over as a path only when it exists"},
        {{"/cards"},
         "\a\n\rInadequate port designation!",
         "/cards names nothing on this host, so it was read as switches (a / begins one); a Linux path is handed "
         "over as a path only when it exists"},
        {{"-h"},
         "\n\r-h does not exist.\a",
         "-h is no option here, the command line is the DOS program's; for help run: " + program + " --help"},
        {{"-V"},
         "\n\r-V does not exist.\a",
         "-V is no option here, the command line is the DOS program's; for the version run: " + program +
             " --version"},
        {{"My Documents"},
         "\n\rMyDocuments does not exist.\a",
         "\"My Documents\" reached the program as MyDocuments: the DOS command line drops blanks; give it as "
         "'./My Documents', which is handed over in its DOS form (MYDOCU~1), or use a name without blanks"},
        {{"Not There"},
         "\n\rNotThere does not exist.\a",
         "\"Not There\" reached the program as NotThere: the DOS command line drops blanks; use a name without "
         "blanks, or a symbolic link without them to the directory"},
        // Switches the parser refused are no Linux paths.
        {{"/T:1", "/Y:512", "/A:8", "src"}, "\n\rINADEQUATE CAPACITY NUMBER!", ""},
        {{"/Y:1M", "src"}, "\n\rINADEQUATE INPUT PARAMETER!", ""},
        {{"/X"}, "\n\rINADEQUATE INPUT PARAMETER!", ""},
        {{"nothere"}, "\n\rnothere does not exist.\a", ""},
    };
    for (const Case& c : cases) {
        const std::string& what = c.args.front();
        const ChildResult result = run_child(program, c.args, nullptr, tree.root());
        ASSERT_TRUE(result.exited) << what;
        EXPECT_EQ(result.exit_code, 255) << what;
        EXPECT_EQ(result.out, BANNER + c.message + "\n") << what;
        // Nothing of the ports: the run never reached them.
        EXPECT_EQ(result.err, c.hint.empty() ? std::string() : "talverin: hint: " + c.hint + "\n") << what;
    }
}

// A run that goes on shows its hint before it waits for a device.
TEST(CommandLineHints, ARunThatGoesOnHintsBeforeTheWait) {
    const std::string program = built_program("talverin");
    ChildOptions options;
    options.working_dir = TALVERIN_SOURCE_DIR;
    options.interrupt_when = "Detecting on port.......";
    // "-h", then a switch, then the source: the last positional text counts.
    const ChildResult result = run_child(program, {"-h", "/T:1", "examples"}, options);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, BANNER + DETECTING + BREAK);
    EXPECT_EQ(result.err,
              "talverin: hint: -h is no option here, the command line is the DOS program's; for help run: " + program +
                  " --help\n"
                  "talverin: hint: no serial or parallel port is present; name the card writer's with "
                  "TALVERIN_COM1..TALVERIN_COM4 or TALVERIN_LPT1..TALVERIN_LPT4, e.g. TALVERIN_COM1=/dev/ttyUSB0\n");
}

// stdout and stderr on one terminal, as a user runs it: the hint starts on
// a line of its own, and no empty line follows it.
TEST(CommandLineHints, OnASharedTerminalTheHintHasALineOfItsOwn) {
    PtyPair pty;
    const std::string program = built_program("talverin");
    const pid_t pid = fork();
    if (pid == 0) {
        const int terminal = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (terminal < 0 || null_fd < 0) _exit(126);
        dup2(null_fd, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        for (const char* slot : {"TALVERIN_COM1", "TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1",
                                 "TALVERIN_LPT2", "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
            setenv(slot, "none", 1);
        }
        execl(program.c_str(), program.c_str(), "-h", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    const auto stop_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > stop_by) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const std::vector<std::uint8_t> shown = pty.received();
    // The terminal turns each LF into CR LF.
    EXPECT_EQ(std::string(shown.begin(), shown.end()),
              "\r\n\rZEMTAR TALVERIN Version 3.3\r\n\r-h does not exist.\a\r\n"
              "talverin: hint: -h is no option here, the command line is the DOS program's; for help run: " +
                  program + " --help\r\n");
}

}  // namespace
}  // namespace talverin::testing
