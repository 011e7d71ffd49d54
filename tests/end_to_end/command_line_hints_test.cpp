// The hosted program's hints for the usual Linux mistakes on its DOS
// command line: each one line on stderr after the program's own message,
// which stays as it is.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"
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
        // A relative path that names nothing: its name is positional text,
        // the rest switches.
        {{"./nothere"},
         "\n\rINADEQUATE INPUT PARAMETER!",
         "./nothere names nothing on this host, so it was read as switches (a / begins one); a Linux path is "
         "handed over as a path only when it exists"},
        {{"mytre/"},
         "\n\rINADEQUATE INPUT PARAMETER!",
         "mytre/ names nothing on this host, so it was read as switches (a / begins one); a Linux path is "
         "handed over as a path only when it exists"},
        {{"../nothere"},
         "\n\rINADEQUATE INPUT PARAMETER!",
         "../nothere names nothing on this host, so it was read as switches (a / begins one); a Linux path is "
         "handed over as a path only when it exists"},
        // The parser takes it (x, then /C1), and the path it leaves is not
        // found.
        {{"x/C1"},
         "\n\rx does not exist.\a",
         "x/C1 names nothing on this host, so it was read as switches (a / begins one); a Linux path is "
         "handed over as a path only when it exists"},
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
        // The front end's --image counts only as the first word; behind a
        // switch it is the DOS program's text, and its blank is dropped.
        {{"/C1", "--image", "card.img"},
         "\n\r--imagecard.img does not exist.\a",
         "--image is talverin's own option only as the first word, elsewhere it is the DOS program's text; "
         "run: " + program + " --image card.img /C1"},
        {{"/T:1", "--image=card.img", "/C2"},
         "\n\r--image=card.img does not exist.\a",
         "--image is talverin's own option only as the first word, elsewhere it is the DOS program's text; "
         "run: " + program + " --image=card.img /T:1 /C2"},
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

// A word is the user's, but may be a name from a tree a script passes on:
// one with an escape sequence is shown escaped, and the command to run
// instead quotes it as $'...', which the shell reads back to the name.
TEST(CommandLineHints, AWordWithAnEscapeSequenceIsShownEscaped) {
    TempTree tree;
    tree.dir("src");
    tree.file("src/a.txt", "a");
    ASSERT_EQ(symlink("/dev/null", tree.path("it's\x1b]0;pwned\a").c_str()), 0);
    const std::string program = built_program("talverin");
    const ChildResult result = run_child(program, {"./it's\x1b]0;pwned\a", "src"}, nullptr, tree.root());
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.err,
              "talverin: hint: ./it's\\e]0;pwned\\x07 is a device, not a source directory; the card writer's port "
              "is named in the environment, not on the command line: TALVERIN_COM1=$'./it\\'s\\e]0;pwned\\x07' " +
                  program + " src\n");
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

// What a terminal shows of a run with stdout and stderr on it, as a user at
// a shell runs it; the terminal turns each LF into CR LF.
std::string shown_on_a_terminal(const std::string& program, const std::vector<std::string>& args,
                                int exit_code) {
    PtyPair pty;
    SpawnOptions options;
    options.stdout_path = options.stderr_path = pty.slave_path();
    SpawnedChild child(program, args, options);
    EXPECT_EQ(child.wait().exit_code, exit_code);
    const std::vector<std::uint8_t> bytes = pty.received();
    return std::string(bytes.begin(), bytes.end());
}

// stdout and stderr on one terminal, as a user runs it: the hint starts on
// a line of its own, and no empty line follows it.
TEST(CommandLineHints, OnASharedTerminalTheHintHasALineOfItsOwn) {
    const std::string program = built_program("talverin");
    const std::string shown = shown_on_a_terminal(program, {"-h"}, 255);
    EXPECT_EQ(shown,
              "\r\n\rZEMTAR TALVERIN Version 3.3\r\n\r-h does not exist.\a\r\n"
              "talverin: hint: -h is no option here, the command line is the DOS program's; for help run: " +
                  program + " --help\r\n");
}

// The virtual PC's console is the DOS program's, and its stderr lines too
// start on lines of their own: here the scan's, which comes right after
// the detection message, for the tree's FIFO.
TEST(CommandLineHints, OnASharedTerminalTheSimsNoticesHaveLinesOfTheirOwn) {
    TempTree tree;
    tree.file("A.TXT", "a");
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
    const std::string shown = shown_on_a_terminal(built_program("talverin-sim"), {"--", tree.root()}, 0);
    const std::string expected = "\r\n\rDetecting on port.......\r\ntalverin: skipped, not a regular file: " +
                                 tree.path("fifo") + "\r\n\r\n\rTRANSMITTING";
    EXPECT_NE(shown.find(expected), std::string::npos) << shown;
}

}  // namespace
}  // namespace talverin::testing
