// A card built once and written from its image: for a tree T and switches
// S, `cardimg build T IMG S` and then `talverin-sim --image IMG` send the
// wire that `talverin-sim T S` sends, byte for byte, and the card writer
// assembles IMG itself, over the parallel and the serial link. A file's
// console line is its card path.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cardimg/round_trip_tree.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/hand_image.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

const std::vector<std::string> PARALLEL{"--lpt", "1", "--com", "none", "--device", "lpt1"};
const std::vector<std::string> SERIAL{"--lpt", "none", "--com", "1", "--device", "com1"};

struct RoundTripCase {
    const char* name;
    const char* tree;  // SRC: the round-trip tree; HOLLOW: directories only
    std::vector<std::string> switches;
    const std::vector<std::string>* link;
    std::vector<std::string> port_switches;  // given to both runs
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// The file lines of the round-trip tree's image run, in walk order: each
// directory's files in listing order, then its subdirectories' trees.
const std::vector<std::string> SRC_LINES{
    "\\PROFIL~1",   "\\ARCHIV~1.GZ", "\\BIG.BIN",
    "\\EMPTY.DAT",  "\\LOCKED.TXT",  "\\README.TXT",
    "\\MYDOCU~1\\LETTER~1.TXT", "\\MYDOCU~1\\DEEPER\\STILL\\NOTE.TXT", "\\SUB\\A_B~1.C",
};

std::string text_of(const std::string& path) { return read_whole(path); }

std::vector<std::string> path_lines(const std::string& console) {
    std::vector<std::string> lines;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line, '\n');) {
        if (!line.empty() && line[0] == '\r') line.erase(0, 1);
        if (!line.empty() && line[0] == '\\') lines.push_back(line);
    }
    return lines;
}

std::string without(std::string text, const std::string& part) {
    for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

class ImageRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ImageRoundTrip, SendsTheTreesWireAndTheCardIsTheImage) {
    const RoundTripCase& c = GetParam();
    TempTree tree;
    make_round_trip_tree(tree);
    tree.dir("HOLLOW/outer/a");
    tree.dir("HOLLOW/outer/b");
    const std::string image = tree.path("built.img");

    std::vector<std::string> build_args{"build", tree.path(c.tree), image};
    build_args.insert(build_args.end(), c.switches.begin(), c.switches.end());
    const ChildResult built = run_child(built_program("cardimg"), build_args);
    ASSERT_EQ(built.exit_code, 0) << built.err;

    std::vector<std::string> tree_args = *c.link;
    const std::string source = std::string("C:\\") + c.tree;
    tree_args.insert(tree_args.end(), {"--drive", "C=" + tree.root(), "--wire", tree.path("tree.wire"), "--card",
                                       tree.path("tree.card"), "--", source});
    // The port first: the digits of /D end at a "/", never at a blank.
    tree_args.insert(tree_args.end(), c.port_switches.begin(), c.port_switches.end());
    tree_args.insert(tree_args.end(), c.switches.begin(), c.switches.end());
    const ChildResult from_tree = run_child(built_program("talverin-sim"), tree_args);
    ASSERT_EQ(from_tree.exit_code, 0) << from_tree.out << from_tree.err;

    std::vector<std::string> image_args = *c.link;
    image_args.insert(image_args.end(),
                      {"--image", image, "--wire", tree.path("image.wire"), "--card", tree.path("image.card"), "--"});
    image_args.insert(image_args.end(), c.port_switches.begin(), c.port_switches.end());
    const ChildResult from_image = run_child(built_program("talverin-sim"), image_args);
    ASSERT_EQ(from_image.exit_code, 0) << from_image.out << from_image.err;
    EXPECT_EQ(from_image.err, "");

    const std::string tree_wire = text_of(tree.path("tree.wire"));
    ASSERT_FALSE(tree_wire.empty());
    EXPECT_TRUE(text_of(tree.path("image.wire")) == tree_wire) << "the wires differ";
    EXPECT_TRUE(text_of(tree.path("image.card")) == text_of(image)) << "the card is not the image";

    // The same console, but that a file is named by its card path.
    EXPECT_EQ(from_image.out, without(from_tree.out, source));
    EXPECT_EQ(path_lines(from_image.out), std::string(c.tree) == "SRC" ? SRC_LINES : std::vector<std::string>{});
}

const RoundTripCase ROUND_TRIP_CASES[] = {
    {"ParallelNoSwitches", "SRC", {}, &PARALLEL, {}},
    {"ParallelReservedAreaCommonMemory", "SRC", {"/T:1", "/Y:512K"}, &PARALLEL, {}},
    {"ParallelNoReservedArea", "SRC", {"/A:1", "/D:7"}, &PARALLEL, {}},
    {"SerialNoSwitches", "SRC", {}, &SERIAL, {}},
    {"SerialForcedNoReservedArea", "SRC", {"/A:1", "/D:7"}, &SERIAL, {"/C1"}},
    {"ParallelForcedReservedArea", "SRC", {"/T:1", "/Y:512K"}, &PARALLEL, {"/p1"}},
    {"ParallelDirectoriesOnly", "HOLLOW", {}, &PARALLEL, {}},
    {"SerialDirectoriesOnly", "HOLLOW", {"/A:1", "/D:7"}, &SERIAL, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageRoundTrip, ::testing::ValuesIn(ROUND_TRIP_CASES),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) { return param.param.name; });

// The units of a one-file image, written out by hand: the file's placement
// record (96, 3) and its data, the table's (48, 48), the table, the totals.
TEST(ImageSend, AOneFileImageGoesAsItsUnitsAndComesBackWhole) {
    TempTree tree;
    const ImageBytes image = one_file_image();
    write_image(tree.path("one.img"), image);
    const ChildResult sent = run_child(built_program("talverin-sim"),
                                       {"--image", tree.path("one.img"), "--wire", tree.path("wire"), "--card",
                                        tree.path("card")});
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
    const std::string wire =
        "\x08\x00\x00\x00" "\x60\x00\x00\x00\x03\x00\x00\x00" "\x63\x00\x17"s +
        "\x03\x00\x00\x00" "abc" "\x26\x01\x17"s +
        "\x08\x00\x00\x00" "\x30\x00\x00\x00\x30\x00\x00\x00" "\x60\x00\x17"s +
        "\x30\x00\x00\x00" "A       TXT" "\x20\x00\x00\x00\x01\x01\x00" "\x60\x00\x00\x00" "\x03\x00\x00\x00"s +
        std::string(6 + 16, '\0') + "\xA6\x02\x04"s +
        "\x06\x00\x00\x00" "\x60\x00\x63\x00\x00\x00" "\xC3\x00\x04"s;
    EXPECT_EQ(text_of(tree.path("wire")), wire);
    EXPECT_EQ(text_of(tree.path("card")), std::string(image.begin(), image.end()));
    EXPECT_EQ(sent.out, BANNER + DETECTING + UNIT + "\n\r\\A.TXT" + UNIT + UNIT + UNIT + UNIT + COMPLETED);
}

}  // namespace
}  // namespace talverin::testing
