// The hosted program scans the tree before it waits for a device: a run
// bound to fail is refused at once, with the console message, stderr line
// and exit code it would have given once a card writer answered, and the
// port is never touched. A tree that passes is scanned again after the
// link opens, and what goes to the card is what that scan finds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "hosted_ports/scoped_env.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/hosted_run.h"
#include "support/modem_playing_opener.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* OTHER_SLOTS[] = {"TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1",
                                       "TALVERIN_LPT2", "TALVERIN_LPT3", "TALVERIN_LPT4"};

// The trees a run refuses, laid out under one root.
void lay_out_refused_trees(const TempTree& tree) {
    tree.dir("empty");
    tree.dir("one");
    tree.file("one/notes.txt", "notes");
    tree.dir("big");
    tree.file("big/DATA.BIN", std::string(2000, 'x'));
    tree.dir("many");
    for (int i = 0; i < 1100; ++i) tree.file("many/F" + std::to_string(i));
    // 7 levels of 8 characters: the path passes 64.
    std::string deep = "deep";
    for (int level = 0; level < 7; ++level) deep += "/ABCDEFGH";
    tree.dir(deep);
    tree.file(deep + "/X.TXT", "x");
    tree.dir("huge");
    const int fd = open(tree.path("huge/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);  // sparse: 4 GiB of nothing
    close(fd);
}

struct Refusal {
    std::vector<std::string> words;
    std::string message;  // after the banner
    std::string notes;    // stderr
};

TEST(CheckedBeforeTheWait, ARunBoundToFailIsRefusedBeforeThePortIsTouched) {
    TempTree tree;
    lay_out_refused_trees(tree);
    const Refusal refusals[] = {
        {{"empty"}, "\a\n\rNo files to transfer!", ""},
        {{"one/notes.txt"}, "\a\n\rNo files to transfer!", ""},
        {{"/T:1", "/Y:1K", "big"},
         "\a\n\rImage too large for the card!",
         "talverin: the card image takes 2096 bytes, the card holds 1024\n"},
        {{"many"},
         "\a\n\rToo many entries for the card directory!",
         "talverin: the card directory was full after 1023 entries, in " + tree.path("many") +
             "; it holds at most 1023, fewer when the tree has subdirectories, whose tables take room of their "
             "own\n"},
        // The seventh level cannot take its own search pattern.
        {{"deep"}, "\a\n\rPath too long: deep\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH", ""},
        {{"huge"}, "\a\n\rFile too large: huge\\BIG.DAT", ""},
    };
    for (const Refusal& refusal : refusals) {
        const std::string& what = refusal.words.back();
        PtyPair pty;
        const termios before = pty.make_cooked(B9600);
        ScopedEnv env;
        for (const char* slot : OTHER_SLOTS) env.set(slot, "none");
        env.set("TALVERIN_COM1", pty.slave_path());

        ChildOptions options;
        options.working_dir = tree.root();
        options.timeout_seconds = 20;
        const ChildResult hosted = run_child(built_program("talverin"), refusal.words, options);
        ASSERT_TRUE(hosted.exited) << what;
        ASSERT_FALSE(hosted.timed_out) << what;
        EXPECT_EQ(hosted.exit_code, 255) << what;
        EXPECT_EQ(hosted.out, BANNER + refusal.message + "\n") << what;
        EXPECT_EQ(hosted.err, refusal.notes) << what;
        // Neither opened as a port nor written to.
        EXPECT_TRUE(pty.received(50).empty()) << what;
        const termios after = pty.settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << what;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << what;
        EXPECT_EQ(cfgetospeed(&after), speed_t{B9600}) << what;

        // The virtual PC keeps the order of the DOS program: the same
        // refusal, once the card writer has answered.
        std::vector<std::string> sim_args{"--"};
        sim_args.insert(sim_args.end(), refusal.words.begin(), refusal.words.end());
        const ChildResult sim = run_child(built_program("talverin-sim"), sim_args, nullptr, tree.root());
        EXPECT_EQ(sim.exit_code, 255) << what;
        EXPECT_EQ(sim.out, BANNER + DETECTING + refusal.message) << what;
        EXPECT_EQ(sim.err, refusal.notes) << what;
    }
}

TEST(CheckedBeforeTheWait, AnUnreadableDirectoryIsRefusedBeforeTheWait) {
    if (geteuid() == 0) GTEST_SKIP() << "needs a user without root's right to read any directory";
    TempTree tree;
    tree.dir("locked/SUB");
    tree.file("locked/A.TXT", "a");
    ASSERT_EQ(chmod(tree.path("locked/SUB").c_str(), 0), 0);
    ChildOptions options;
    options.working_dir = tree.root();
    const ChildResult hosted = run_child(built_program("talverin"), {"locked"}, options);
    ASSERT_FALSE(hosted.timed_out);
    EXPECT_EQ(hosted.exit_code, 255);
    EXPECT_EQ(hosted.out, BANNER + "\a\n\rCannot read directory: locked\\SUB\n");
    EXPECT_EQ(hosted.err, "talverin: cannot read directory " + tree.path("locked/SUB") + ": Permission denied\n");
}

// A path typed at the prompt keeps its blanks, but a file request ends its
// path at a blank: the run would open Documents\NOTES.TXT for the first
// file and stop there. The hosted program refuses it before the wait, with
// the report the run would end on; the virtual PC keeps the DOS order and
// ends on it after the first unit. Either names the file by its host path.
TEST(CheckedBeforeTheWait, APathTypedWithABlankIsRefusedBeforeTheWait) {
    TempTree tree;
    tree.dir("t/My Documents");
    tree.file("t/My Documents/NOTES.TXT", "notes");
    const std::string typed = "t/My Documents\n";
    const std::string report = "\n\rt/My Documents\\NOTES.TXTOPEN FILE HANDLE ERROR! ERROR NO:2";
    const std::string notice = "talverin: " + tree.path("t/My Documents/NOTES.TXT") +
                               ": its file request ends the path at a blank and names Documents\\NOTES.TXT "
                               "alone: file not found (DOS error 2)\n";
    const std::string hint = "talverin: hint: a DOS path holds no blank, and a file request ends its path at "
                             "one, so a path typed with blanks reaches none of its files; type it by its DOS "
                             "names, ";
    PtyPair pty;
    const termios before = pty.make_cooked(B9600);
    ScopedEnv env;
    for (const char* slot : OTHER_SLOTS) env.set(slot, "none");
    env.set("TALVERIN_COM1", pty.slave_path());
    ChildOptions options;
    options.input = &typed;
    options.working_dir = tree.root();
    options.timeout_seconds = 20;
    const ChildResult hosted = run_child(built_program("talverin"), {}, options);
    ASSERT_FALSE(hosted.timed_out);
    EXPECT_EQ(hosted.exit_code, 255);
    EXPECT_EQ(hosted.out, BANNER + PROMPT_AS_SHOWN + report + "\n");
    EXPECT_EQ(hosted.err, notice + hint + "as in T\\MYDOCU~1\\NOTES.TXT for this file, or use names without blanks\n");
    EXPECT_TRUE(pty.received(50).empty());
    EXPECT_EQ(pty.settings().c_lflag, before.c_lflag);

    const ChildResult sim = run_child(built_program("talverin-sim"), {}, &typed, tree.root());
    EXPECT_EQ(sim.exit_code, 255);
    EXPECT_EQ(sim.out, BANNER + PROMPT + DETECTING + UNIT + report);
    EXPECT_EQ(sim.err, notice + hint + "or use names without blanks\n");
}

// Without /Y only the 32-bit bound is checked, so a tree larger than any
// card /Y can name goes on to the wait; before it, stderr says what the
// image takes and how long the line would take for it.
struct BeyondCase {
    const char* name;
    off_t file_size;  // the image ends 96 bytes further on: reserved area, header, table
    std::string notice;
};

void PrintTo(const BeyondCase& c, std::ostream* os) { *os << c.name; }

const BeyondCase BEYOND_CASES[] = {
    {"TheLargestCardsSize", 67'107'840 - 96, ""},
    {"OneByteMore", 67'107'841 - 96,
     "talverin: the card image takes 67107841 bytes, more than the 67107840 of the largest card /Y can name "
     "(/Y:65535K); without /Y only the 4 GiB bound is checked, so it is sent all the same\n"
     "talverin: a serial link takes about 9 h 43 min for it, at its bound of 1920 bytes/s (38400 baud, one ACK a "
     "byte); a parallel link is as fast as the card writer answers\n"},
    {"SeventyMegabytes", 70'000'000,
     "talverin: the card image takes 70000096 bytes, more than the 67107840 of the largest card /Y can name "
     "(/Y:65535K); without /Y only the 4 GiB bound is checked, so it is sent all the same\n"
     "talverin: a serial link takes about 10 h 8 min for it, at its bound of 1920 bytes/s (38400 baud, one ACK a "
     "byte); a parallel link is as fast as the card writer answers\n"},
    {"ThreeGibibytes", off_t{3} << 30,
     "talverin: the card image takes 3221225568 bytes, more than the 67107840 of the largest card /Y can name "
     "(/Y:65535K); without /Y only the 4 GiB bound is checked, so it is sent all the same\n"
     "talverin: a serial link takes about 19 days 10 h for it, at its bound of 1920 bytes/s (38400 baud, one ACK a "
     "byte); a parallel link is as fast as the card writer answers\n"},
};

class BeyondTheLargestCard : public ::testing::TestWithParam<BeyondCase> {};

TEST_P(BeyondTheLargestCard, IsToldBeforeTheWait) {
    TempTree tree;
    tree.dir("src");
    const int fd = open(tree.path("src/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, GetParam().file_size), 0);  // sparse
    close(fd);
    ChildOptions options;
    options.working_dir = tree.root();
    options.interrupt_when = "Detecting on port.......";
    const ChildResult result = run_child(built_program("talverin"), {"src"}, options);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, BANNER + DETECTING + BREAK);
    EXPECT_EQ(result.err, GetParam().notice +
                              "talverin: hint: no serial or parallel port is present; name the card writer's with "
                              "TALVERIN_COM1..TALVERIN_COM4 or TALVERIN_LPT1..TALVERIN_LPT4, e.g. "
                              "TALVERIN_COM1=/dev/ttyUSB0\n");
}

INSTANTIATE_TEST_SUITE_P(Images, BeyondTheLargestCard, ::testing::ValuesIn(BEYOND_CASES),
                         [](const ::testing::TestParamInfo<BeyondCase>& param) { return param.param.name; });

// Changes the tree when the program first opens a port: after the check,
// before the scan that the card is made from.
class TreeChangingOpener final : public PortOpener {
public:
    TreeChangingOpener(PortOpener& inner, const TempTree& tree) : inner_(inner), tree_(tree) {}
    OpenedPort open_serial(const std::string& path, const std::string& name) override {
        tree_.file("src/LATE.TXT", "written while the program waited");
        return inner_.open_serial(path, name);
    }
    OpenedPort open_parallel(const std::string& path, const std::string& name) override {
        return inner_.open_parallel(path, name);
    }

private:
    PortOpener& inner_;
    const TempTree& tree_;
};

Bytes sim_wire(const std::string& root) {
    TempTree scratch;
    const ChildResult result =
        run_child(built_program("talverin-sim"), {"--lpt", "none", "--com", "1", "--device", "com1", "--wire",
                                                 scratch.path("wire"), "--drive", "C=" + root, "--", "C:\\SRC"});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::ifstream in(scratch.path("wire"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CheckedBeforeTheWait, TheCardIsMadeFromTheScanAfterTheLinkOpens) {
    TempTree tree;
    tree.dir("src");
    tree.file("src/EARLY.TXT", "there from the start");
    PtyPair pty;
    pty.make_cooked(B9600);
    ScopedEnv env;
    for (const char* slot : OTHER_SLOTS) env.set(slot, "none");
    env.set("TALVERIN_COM1", pty.slave_path());
    std::ostringstream notes;
    ModemPlayingOpener playing(notes);
    TreeChangingOpener opener(playing, tree);
    std::string console;
    Bytes wire;
    {
        PtyCardWriter far_end(pty);
        ASSERT_EQ(run_hosted({tree.path("src")}, opener, notes, console, RunOptions{.check_tree_before_link = true}),
                  0)
            << console;
        wire = far_end.settled_wire();
    }
    EXPECT_EQ(notes.str(), "");
    // Both files, as the virtual PC sends the tree as it is now.
    EXPECT_EQ(wire, sim_wire(tree.root()));
    const std::string late = "written while the program waited";
    EXPECT_NE(std::search(wire.begin(), wire.end(), late.begin(), late.end()), wire.end());
}

}  // namespace
}  // namespace talverin::testing
