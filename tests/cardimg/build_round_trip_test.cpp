// cardimg build against talverin-sim --card on the same host tree: the two
// paths to a card image (the program's scan and walk writing a file, and the
// program sending the units to the emulated card writer) give the same
// bytes; the card extracts back to the tree; list names the host names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cardimg/round_trip_tree.h"
#include "platform_hosted/temp_tree.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// Runs the built cardimg and talverin-sim as child processes and judges them by exit code, printed
// text and the images they leave. Each test gets a temporary tree of its own, and all but the
// progress test fill its SRC directory with the shared round-trip files. The parameterized test
// carries one set of switches to both programs and compares the two images. The others build a
// card first and then extract it, list it, or look at what the build printed. A failing step that
// later checks depend on mostly ends the test through an ASSERT.
struct SwitchCase {
    const char* name;
    std::vector<std::string> switches;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class BuildMatchesTheSim : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(BuildMatchesTheSim, ByteForByte) {
    TempTree tree;
    make_round_trip_tree(tree);

    std::vector<std::string> build_args{"build", tree.path("SRC"), tree.path("built.img")};
    // Drive C is the root of the temporary tree, so C:\SRC names the same directory that cardimg
    // gets as a host path.
    std::vector<std::string> sim_args{"--drive", "C=" + tree.root(), "--card", tree.path("sent.img"), "--",
                                      "C:\\SRC"};
    // Both programs get the same switches, so a difference in the images cannot come from the
    // options.
    for (const std::string& word : GetParam().switches) {
        build_args.push_back(word);
        sim_args.push_back(word);
    }
    const ChildResult built = run_child(built_program("cardimg"), build_args);
    ASSERT_TRUE(built.exited);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const ChildResult sent = run_child(built_program("talverin-sim"), sim_args);
    ASSERT_TRUE(sent.exited);
    ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;

    const std::string built_image = read_whole(tree.path("built.img"));
    const std::string sent_image = read_whole(tree.path("sent.img"));
    // A floor on the size, so that two equally empty or stunted images do not pass as a match.
    ASSERT_GT(sent_image.size(), 70000u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not 70,000 bytes of
    // binary data.
    EXPECT_TRUE(built_image == sent_image) << "built " << built_image.size() << " bytes, sent " << sent_image.size();
    // The byte count expected in cardimg's summary comes from the image the simulator wrote, not
    // from cardimg's own file.
    EXPECT_EQ(built.out, "9 files, 9 directories, " + std::to_string(sent_image.size()) + " bytes written to " +
                             tree.path("built.img") + "\n");

    const ChildResult checked = run_child(built_program("cardimg"), {"check", tree.path("built.img")});
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
}

INSTANTIATE_TEST_SUITE_P(Cardimg, BuildMatchesTheSim,
                         ::testing::Values(SwitchCase{"NoSwitches", {}},
                                           SwitchCase{"NoReservedArea", {"/A:1", "/D:7"}},
                                           SwitchCase{"CommonCapacity", {"/T:1", "/Y:512K"}}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// An image of "-" goes to standard output, as every other command reads
// one from standard input: through a shell's redirection, a pipe, or
// appended to what a file holds, the bytes of the image written to a file.
struct ToStandardOutput {
    const char* name;
    const char* command;  // for bash -c: $1 cardimg, $2 the tree, $3 the output
    std::string before;   // what the output holds before
};

void PrintTo(const ToStandardOutput& c, std::ostream* os) { *os << c.name; }

class BuildToStandardOutput : public ::testing::TestWithParam<ToStandardOutput> {};

TEST_P(BuildToStandardOutput, GivesTheImageANamedFileGets) {
    TempTree tree;
    make_round_trip_tree(tree);
    ASSERT_EQ(run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("named.img")}).exit_code, 0);
    tree.file("out.img", GetParam().before);
    const ChildResult built = run_child(
        "/bin/bash", {"-c", GetParam().command, "bash", built_program("cardimg"), tree.path("SRC"), tree.path("out.img")},
        nullptr, tree.root());
    ASSERT_TRUE(built.exited);
    EXPECT_EQ(built.exit_code, 0) << built.err;
    EXPECT_EQ(built.err, "");
    EXPECT_EQ(built.out, "");
    const std::string named = read_whole(tree.path("named.img"));
    ASSERT_GT(named.size(), 70000u);
    EXPECT_TRUE(read_whole(tree.path("out.img")) == GetParam().before + named);
    // Nothing is named "-".
    struct stat st {};
    EXPECT_NE(lstat(tree.path("-").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Cardimg, BuildToStandardOutput,
                         ::testing::Values(ToStandardOutput{"RedirectedToAFile", R"("$1" build "$2" - > "$3")", ""},
                                           ToStandardOutput{"ThroughAPipe", R"("$1" build "$2" - | cat > "$3")", ""},
                                           ToStandardOutput{"AppendedToAFile", R"("$1" build "$2" - >> "$3")",
                                                            "what was there\n"}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(CardimgBuild, WithSwitchesToStandardOutputTheSwitchesStillCount) {
    TempTree tree;
    make_round_trip_tree(tree);
    const ChildResult named =
        run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("named.img"), "/A:1", "/D:7"});
    ASSERT_EQ(named.exit_code, 0) << named.err;
    const ChildResult piped = run_child(built_program("cardimg"), {"build", tree.path("SRC"), "-", "/A:1", "/D:7"});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_TRUE(piped.out == read_whole(tree.path("named.img")));
}

// A card image is binary: on a terminal it is refused, before anything is
// scanned or written, as a bad usage; so is -v, whose list would go into
// the image.
TEST(CardimgBuild, ToStandardOutputIsRefusedOnATerminalAndWithTheList) {
    TempTree tree;
    make_round_trip_tree(tree);
    PtyPair out_pty;
    SpawnOptions on_terminal;
    on_terminal.stdout_path = out_pty.slave_path();
    on_terminal.working_dir = tree.root();
    SpawnedChild child(built_program("cardimg"), {"build", tree.path("SRC"), "-"}, on_terminal);
    const ChildResult refused = child.wait();
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err,
              "cardimg: refused: standard output is a terminal, and a card image is binary; redirect it (cardimg "
              "build DIR - > card.img) or name an image file\n");
    EXPECT_TRUE(out_pty.received().empty());

    const ChildResult listed = run_child(built_program("cardimg"), {"build", "-v", tree.path("SRC"), "-"});
    EXPECT_EQ(listed.exit_code, 2);
    EXPECT_EQ(listed.err,
              "cardimg: -v lists the files on standard output, where - writes the image; name an image file to "
              "have both\n");
    EXPECT_EQ(listed.out, "");
    struct stat st {};
    EXPECT_NE(lstat(tree.path("-").c_str(), &st), 0);
}

TEST(CardimgBuild, TheCardExtractsBackToTheTree) {
    TempTree tree;
    make_round_trip_tree(tree);
    ASSERT_EQ(run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("card.img")}).exit_code, 0);
    const ChildResult extracted =
        run_child(built_program("cardimg"), {"extract", tree.path("card.img"), tree.path("back")});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    // The extracted files are looked up by their path on the card, since extraction yields the
    // aliases and not the host names.
    for (const TreeFile& file : round_trip_files()) {
        EXPECT_EQ(read_whole(tree.path(std::string("back/") + file.card)), file.contents) << file.card;
    }
    // The loop compares files only, so a directory without files could be missing unnoticed; these
    // two are looked up by themselves.
    struct stat st {};
    EXPECT_EQ(stat(tree.path("back/SHELL/X").c_str(), &st), 0);
    EXPECT_EQ(stat(tree.path("back/SUB/NOTHING").c_str(), &st), 0);
}

TEST(CardimgBuild, VerboseListsEachFileWithItsDosPath) {
    TempTree tree;
    make_round_trip_tree(tree);
    const ChildResult built =
        run_child(built_program("cardimg"), {"build", "-v", tree.path("SRC"), tree.path("card.img")});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const std::string dir = tree.path("SRC");
    // Each part of the path gets its own alias, and the line pairs the full host path with the
    // path from the card's root.
    EXPECT_NE(built.out.find(dir + "/My Documents/letter to mum.txt -> \\MYDOCU~1\\LETTER~1.TXT\n"),
              std::string::npos)
        << built.out;
    EXPECT_NE(built.out.find(dir + "/.profile -> \\PROFIL~1\n"), std::string::npos) << built.out;
}

TEST(CardimgBuild, OnATerminalStderrShowsTheTransfersProgressLine) {
    TempTree tree;
    PtyPair err_pty;
    // Raw mode, set before the child starts, keeps the terminal from rewriting output, such as
    // turning a newline into carriage return and newline.
    termios raw = err_pty.settings();
    cfmakeraw(&raw);
    tcsetattr(err_pty.master(), TCSANOW, &raw);
    SpawnOptions on_terminal;
    on_terminal.stderr_path = err_pty.slave_path();
    SpawnedChild child(built_program("cardimg"),
                       {"build", std::string(TALVERIN_SOURCE_DIR) + "/examples", tree.path("card.img")}, on_terminal);
    const ChildResult built = child.wait();
    EXPECT_EQ(built.exit_code, 0);
    const std::vector<std::uint8_t> bytes = err_pty.received();
    const std::string err(bytes.begin(), bytes.end());
    // The image of examples/ is 3,449 bytes, as talverin-sim sends it.
    const std::size_t last = err.rfind('%');
    ASSERT_NE(last, std::string::npos) << err;
    // Cuts from the carriage return before the last percent sign to the end of the output. The
    // final progress line must be followed by a return and an erase (ESC [K) and by nothing else.
    EXPECT_EQ(err.substr(err.rfind('\r', last)), "\r100% 3,449 of 3,449 bytes\x1b[K\r\x1b[K");
}

TEST(CardimgList, TheSourceShowsEachHostNameBesideItsAlias) {
    TempTree tree;
    make_round_trip_tree(tree);
    ASSERT_EQ(run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("card.img")}).exit_code, 0);
    const ChildResult listed =
        run_child(built_program("cardimg"), {"list", tree.path("card.img"), "--source", tree.path("SRC")});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("MYDOCU~1\\  <- My Documents\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("ARCHIV~1.GZ  <- archive.tar.gz\n"), std::string::npos) << listed.out;

    const ChildResult json = run_child(built_program("cardimg"),
                                       {"list", "--json", tree.path("card.img"), "--source", tree.path("SRC")});
    ASSERT_EQ(json.exit_code, 0);
    const nlohmann::json entries = nlohmann::json::parse(json.out)["entries"];
    // Without this flag the test would pass with no name compared if the directory were missing
    // from the JSON.
    bool found = false;
    for (const auto& entry : entries) {
        if (entry["path"] == "\\MYDOCU~1") {
            found = true;
            EXPECT_EQ(entry["host_name"], "My Documents");
            // Directories nest their own "entries" array; the letter has to be its first element.
            EXPECT_EQ(entry["entries"][0]["host_name"], "letter to mum.txt");
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace talverin::testing
