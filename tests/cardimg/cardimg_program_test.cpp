// The built cardimg as a user runs it: commands, exit codes, JSON output.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cardimg/card_fixtures.h"
#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// Runs the built cardimg as a child process on image files written to a temporary tree, then
// compares its exit code, standard output and standard error. The helpers here move images to and
// from disk as raw bytes, and most tests start from the worked example, sometimes with a few bytes
// patched or the end cut off. Each test asserts that the child exited before it looks at the code,
// since a child ended by a signal has none. In these tests 0 means success, 1 a faulty or
// unreadable image or a tree that differs, and 2 a wrong command line.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators copy the bytes as they are, without skipping white space as formatted
// input would. A file that cannot be opened gives an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Passes no input for the child; the tests that feed it standard input call run_child themselves.
ChildResult cardimg(const std::vector<std::string>& args) { return run_child(built_program("cardimg"), args); }

TEST(CardimgProgram, ChecksASoundImageQuietly) {
    TempTree tree;
    write_file(tree.path("card.img"), worked_example_card());
    const ChildResult result = cardimg({"check", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
}

TEST(CardimgProgram, PrintsOneLinePerFault) {
    TempTree tree;
    Bytes image = worked_example_card();
    // A.TXT's entry starts at 48 and its seconds are byte 12 of it. The low digit of 0x5A is 10,
    // which packed BCD cannot hold.
    put(image, 60, {0x5A});  // A.TXT's seconds
    // The entry spans 48 to 79 and its last six bytes start at 74. The fault is reported at 74,
    // the start of the field, although the byte changed is 79.
    put(image, 79, {0x01});  // A.TXT's reserved bytes
    write_file(tree.path("card.img"), image);
    const ChildResult result = cardimg({"check", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "stamp at 60 \\A.TXT: seconds 0x5A is not packed BCD of 0 to 62, even\n"
              "entry-reserved at 74 \\A.TXT: the entry's last six bytes are not zero\n");
}

TEST(CardimgProgram, CheckJsonParses) {
    TempTree tree;
    Bytes image = worked_example_card();
    // SUB's link entry starts at 160, and its second byte is checked against the parent directory.
    // The value 0x50 is 80, where B's entry lies, not 48, where the root's table starts.
    put(image, 161, {0x50});
    write_file(tree.path("card.img"), image);
    const ChildResult result = cardimg({"check", "--json", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["sound"], false);
    EXPECT_EQ(report["reserved_size"], 16);
    // One damaged byte must give one fault, with no further ones following from it.
    ASSERT_EQ(report["faults"].size(), 1u);
    EXPECT_EQ(report["faults"][0]["kind"], "link-parent");
    EXPECT_EQ(report["faults"][0]["at"], 161);
    EXPECT_EQ(report["faults"][0]["where"], "\\SUB");
}

TEST(CardimgProgram, ListJsonParses) {
    TempTree tree;
    write_file(tree.path("card.img"), nested_card());
    // The option stands behind the image here and before it in CheckJsonParses, so both orders are
    // covered.
    const ChildResult result = cardimg({"list", tree.path("card.img"), "--json"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    const nlohmann::json list = nlohmann::json::parse(result.out);
    // Entry 1 of the root is D1, entry 2 of D1 is D3 (after F2 and D2), and entry 0 of D3 is F3.
    // The path starts below C:\SRC, the directory the card was made from.
    EXPECT_EQ(list["entries"][1]["entries"][2]["entries"][0]["path"], "\\D1\\D3\\F3");
}

TEST(CardimgProgram, TheReservedOptionIsTaken) {
    TempTree tree;
    write_file(tree.path("card.img"), worked_example_card());
    // The same card passes check without the option, so exit code 1 shows that the given size
    // replaces the 16 that the table position yields.
    const ChildResult result = cardimg({"check", "--json", "--reserved", "0", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["reserved_size"], 0);
    EXPECT_EQ(report["reserved_size_from"], "option");
}

TEST(CardimgProgram, ListOfATruncatedTableShowsWhatItReadAndFails) {
    TempTree tree;
    Bytes image = worked_example_card();
    // The cut at 200 leaves the root's entries and SUB's link (160 to 191) whole but splits
    // C.DAT's entry, which needs 192 to 223. The error therefore names 192, where that entry
    // starts, not 200.
    image.resize(200);
    write_file(tree.path("card.img"), image);
    const ChildResult result = cardimg({"list", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("A.TXT"), std::string::npos);
    EXPECT_NE(result.err.find("truncated at 192"), std::string::npos) << result.err;
}

TEST(CardimgProgram, AMissingImageIsAnError) {
    const ChildResult result = cardimg({"list", "/nonexistent/card.img"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("/nonexistent/card.img"), std::string::npos);
}

// "-" names standard input, a pipe or a redirected file, for every command
// that reads an image.
TEST(CardimgProgram, ADashReadsTheImageFromStandardInput) {
    const std::string listing =
        "reserved area 16 bytes (from the table position)\n"
        "table 48 to 240, 192 bytes\n"
        "data_start 240, image_end 70345, file 70345 bytes\n"
        "    offset       size  stamp                attr   name\n"
        "       240        100  1999-12-31 23:59:58  ....A  A.TXT\n"
        "       340          5  1999-12-31 23:59:58  ....A  B\n"
        "       160         80  1999-12-31 23:59:58  ...D.  SUB\\\n"
        "       345      70000  1999-12-31 23:59:58  ....A    C.DAT\n"
        "3 files, 70105 bytes; 1 directory\n";
    const std::string faults =
        "stamp at 60 \\A.TXT: seconds 0x5A is not packed BCD of 0 to 62, even\n"
        "entry-reserved at 74 \\A.TXT: the entry's last six bytes are not zero\n";
    TempTree tree;
    const Bytes good = worked_example_card();
    Bytes bad = good;
    put(bad, 60, {0x5A});  // A.TXT's seconds
    put(bad, 79, {0x01});  // A.TXT's reserved bytes
    write_file(tree.path("good.img"), good);
    write_file(tree.path("bad.img"), bad);
    const std::string out = tree.path("out");
    enum class Stdin { PIPE, FILE };
    // The rows run in order and share the directory `out`: both diff rows compare against the tree
    // that the successful extract row wrote, so they must stay behind it. The last row finds one
    // difference, not two, because the bad seconds count as a time difference while the changed
    // reserved byte does not.
    const struct {
        const char* what;
        Stdin from;
        const char* image;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {"list, a pipe", Stdin::PIPE, "good.img", {"list", "-"}, 0, listing, ""},
        {"list, a file", Stdin::FILE, "good.img", {"list", "-"}, 0, listing, ""},
        {"check, a pipe", Stdin::PIPE, "bad.img", {"check", "-"}, 1, faults, ""},
        {"check, a file", Stdin::FILE, "good.img", {"check", "-"}, 0, "", ""},
        {"extract, refused", Stdin::PIPE, "bad.img", {"extract", "-", out}, 1, "",
         "cardimg: standard input is not sound; nothing extracted\n" + faults},
        {"extract", Stdin::PIPE, "good.img", {"extract", "-", out}, 0, "3 files, 1 directory written to " + out + "\n",
         ""},
        // The tree extract wrote, stamps and all.
        {"diff, a pipe", Stdin::PIPE, "good.img", {"diff", "-", out}, 0,
         "the card holds the tree exactly: 3 files and 1 directory\n", ""},
        {"diff, a file", Stdin::FILE, "bad.img", {"diff", "-", out}, 1,
         "time \\A.TXT <- " + out + "/A.TXT: invalid stamp on the card, 1999-12-31 23:59:58 in the tree\n"
         "the card does not hold the tree (3 files and 1 directory): 1 difference\n",
         ""},
    };
    for (const auto& c : cases) {
        const std::string image = tree.path(c.image);
        ChildResult result;
        if (c.from == Stdin::PIPE) {
            const std::string bytes = read_bytes(image);
            result = run_child(built_program("cardimg"), c.args, &bytes);
        } else {
            // The shell takes "sh" as $0 and the image as $1; after the shift, "$@" is the program
            // with its arguments, and standard input is the file itself. Thanks to exec, cardimg
            // replaces the shell, so the exit code or signal seen is its own.
            std::vector<std::string> args{"-c", "image=$1; shift; exec \"$@\" <\"$image\"", "sh", image,
                                          built_program("cardimg")};
            args.insert(args.end(), c.args.begin(), c.args.end());
            result = run_child("/bin/sh", args);
        }
        // A failed assertion here leaves the whole test, so the rows behind it are not run.
        ASSERT_TRUE(result.exited) << c.what;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
    }
}

TEST(CardimgProgram, StandardInputThatIsNoImageFileIsRefused) {
    // The child's standard input is /dev/null.
    const ChildResult result = cardimg({"list", "-"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "cardimg: standard input: refused: a character device, not a regular file or a pipe\n");
}

// Help that was asked for goes to standard output with exit code 0, whereas a wrong command line
// puts the usage on standard error.
TEST(CardimgProgram, HelpNamesTheReservedAreaRule) {
    const ChildResult result = cardimg({"--help"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("--reserved 16 or --reserved 0"), std::string::npos);
}

// `name` becomes part of the test's name, so it must be unique among the rows and hold only
// letters, digits and underscores.
struct BadUsage {
    const char* name;
    std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the struct's
// raw bytes.
void PrintTo(const BadUsage& c, std::ostream* os) { *os << c.name; }

class CardimgBadUsage : public ::testing::TestWithParam<BadUsage> {};

// An image that cannot be opened gives exit code 1, so the 2 here shows that the arguments were
// refused before any file mattered. Empty standard output keeps the usage text out of a caller's
// redirected results.
TEST_P(CardimgBadUsage, IsRefusedWithExitCode2) {
    const ChildResult result = cardimg(GetParam().args);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage: cardimg"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, CardimgBadUsage,
    ::testing::Values(BadUsage{"NoCommand", {}}, BadUsage{"UnknownCommand", {"show", "card.img"}},
                      BadUsage{"NoImage", {"check"}}, BadUsage{"ExtractWithoutDir", {"extract", "card.img"}},
                      BadUsage{"ReservedNeither16Nor0", {"check", "--reserved", "8", "card.img"}},
                      BadUsage{"UnknownOption", {"list", "--tree", "card.img"}},
                      BadUsage{"ForceOnCheck", {"check", "--force", "card.img"}},
                      BadUsage{"ExtraWord", {"list", "card.img", "more"}}),
    [](const ::testing::TestParamInfo<BadUsage>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
