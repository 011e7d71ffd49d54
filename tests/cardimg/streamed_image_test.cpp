// cardimg diff and extract read an image's file data through a buffer, a
// piece at a time: a regular file where the data lie, a pipe once, in
// order. What could break with that: a file longer than a piece and not a
// multiple of one, a byte in a file's last piece, an image cut short, data
// that lie in another order than the table's, two files that share their
// data, a pipe whose length is not what its table gives, a signal while a
// pipe's data are waited for. A pipe must give what a file gives.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "card_files/card_extract.h"
#include "card_files/card_reader.h"
#include "cardimg/card_fixtures.h"
#include "cardimg/round_trip_tree.h"
#include "platform_hosted/temp_tree.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// Past two and a half of extract's pieces (1 MiB) and ten of diff's
// (256 KiB), a multiple of neither.
constexpr std::size_t SPAN_SIZE = (std::size_t{5} << 19) + 17;
const std::string ALPHA(1000, 'a');
const std::string BETA = std::string(999, 'a') + "b";

// SRC: ALPHA.TXT, BETA.TXT, SPAN.BIN, SUB/INNER.DAT, built into card.img.
class StreamedImage : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.dir("SRC/SUB");
        tree_.file("SRC/ALPHA.TXT", ALPHA);
        tree_.file("SRC/BETA.TXT", BETA);
        tree_.file("SRC/SPAN.BIN", pattern(SPAN_SIZE, 3));
        tree_.file("SRC/SUB/INNER.DAT", pattern(70000, 4));
        const ChildResult built = run_child(built_program("cardimg"), {"build", tree_.path("SRC"), card()});
        ASSERT_EQ(built.exit_code, 0) << built.err;
        image_ = read_whole(card());
        const cardimg::Bytes bytes(image_.begin(), image_.end());
        for (const cardimg::CardTable& table : cardimg::read_card(bytes).tables) {
            for (const cardimg::CardEntry& entry : table.entries) entries_[entry.path] = entry;
        }
    }

public:
    // Where the built image has an entry.
    const cardimg::CardEntry& entry(const std::string& path) { return entries_.at(path); }

protected:
    std::string card() const { return tree_.path("card.img"); }
    void write_image(const std::string& image) const { std::ofstream(card(), std::ios::binary) << image; }

    // The image given as a file, or on standard input through a pipe.
    ChildResult cardimg(const std::string& command, bool piped, const std::string& image,
                        const std::vector<std::string>& more) const {
        write_image(image);
        std::vector<std::string> args{command};
        if (command == "diff") args.push_back("--json");
        args.push_back(piped ? "-" : card());
        args.insert(args.end(), more.begin(), more.end());
        return run_child(built_program("cardimg"), args, piped ? &image : nullptr);
    }

    TempTree tree_;
    std::string image_;
    std::map<std::string, cardimg::CardEntry> entries_;
};

std::set<std::string> tree_below(const std::string& dir) {
    std::set<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        names.insert(item.path().lexically_relative(dir).string());
    }
    return names;
}

void flip(std::string& image, std::uint64_t at) { image.at(at) = static_cast<char>(image.at(at) ^ 0x40); }

// An entry's ImageOffset: 32 bits at 0x12, little-endian.
void set_offset(std::string& image, const cardimg::CardEntry& entry, std::uint32_t offset) {
    for (unsigned i = 0; i < 4; ++i) image.at(entry.position + 0x12 + i) = static_cast<char>(offset >> (8 * i));
}

// A difference as a test names it: the entry's path ("" for the layout),
// what differs, and where ("at", -1 when not looked at).
using Found = std::tuple<std::string, std::string, long long>;

std::set<Found> differences_in(const nlohmann::json& report, const std::set<Found>& expected) {
    // Where the expected difference names no place, none is compared.
    const auto looked_at = [&expected](const std::string& path, const std::string& what) {
        return expected.count({path, what, -1}) == 0;
    };
    std::set<Found> found;
    const auto add = [&](const std::string& path, const nlohmann::json& difference) {
        const std::string what = difference["what"];
        const long long at = looked_at(path, what) && difference["at"].is_number() ? difference["at"].get<long long>() : -1;
        found.insert({path, what, at});
    };
    for (const auto& entry : report["entries"]) {
        for (const auto& difference : entry["differences"]) add(entry["path"], difference);
    }
    for (const auto& difference : report["layout"]) add("", difference);
    return found;
}

struct DiffCase {
    const char* name;
    std::function<void(StreamedImage&, std::string&)> change;
    std::set<Found> expected;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class StreamedDiff : public StreamedImage, public ::testing::WithParamInterface<DiffCase> {
public:
    void change(std::string& image) { GetParam().change(*this, image); }
};

TEST_P(StreamedDiff, FindsTheSameFromAFileAndFromAPipe) {
    std::string image = image_;
    change(image);
    const ChildResult from_file = cardimg("diff", false, image, {tree_.path("SRC")});
    const ChildResult from_pipe = cardimg("diff", true, image, {tree_.path("SRC")});
    for (const ChildResult* result : {&from_file, &from_pipe}) {
        ASSERT_TRUE(result->exited);
        ASSERT_EQ(result->exit_code, GetParam().expected.empty() ? 0 : 1) << result->out << result->err;
        EXPECT_EQ(result->err, "");
        EXPECT_EQ(differences_in(nlohmann::json::parse(result->out), GetParam().expected), GetParam().expected)
            << result->out;
    }
    EXPECT_EQ(from_pipe.out, from_file.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, StreamedDiff,
    ::testing::Values(
        DiffCase{"Untouched", [](StreamedImage&, std::string&) {}, {}},
        DiffCase{"AByteFlippedPastTheFirstPieces",
                 [](StreamedImage& rig, std::string& image) { flip(image, rig.entry("\\SPAN.BIN").offset + 2'600'000); },
                 {{"\\SPAN.BIN", "content", 2'600'000}}},
        DiffCase{"TheLastByteOfAFileFlipped",
                 [](StreamedImage& rig, std::string& image) { flip(image, rig.entry("\\SPAN.BIN").offset + SPAN_SIZE - 1); },
                 {{"\\SPAN.BIN", "content", SPAN_SIZE - 1}}},
        // The walk puts SUB's file last: the image ends 3 bytes into it.
        DiffCase{"CutShort", [](StreamedImage&, std::string& image) { image.resize(image.size() - 69'997); },
                 {{"\\SUB\\INNER.DAT", "data-beyond-image", 3}, {"", "length", -1}}},
        DiffCase{"CutShortInsideALongFile",
                 [](StreamedImage& rig, std::string& image) { image.resize(rig.entry("\\SPAN.BIN").offset + 1'500'000); },
                 {{"\\SPAN.BIN", "data-beyond-image", 1'500'000},
                  {"\\SUB\\INNER.DAT", "data-beyond-image", 0},
                  {"", "length", -1}}},
        DiffCase{"BytesBehindTheImage", [](StreamedImage&, std::string& image) { image += std::string(300'000, 'x'); },
                 {{"", "length", -1}}},
        // BETA's data first, then ALPHA's, each where the other's were:
        // the files still hold their bytes, a flipped one is found in its
        // file, and the table is not the tree's.
        DiffCase{"DataInAnotherOrderThanTheTable",
                 [](StreamedImage& rig, std::string& image) {
                     const auto alpha = rig.entry("\\ALPHA.TXT").offset;
                     const auto beta = rig.entry("\\BETA.TXT").offset;
                     ASSERT_EQ(beta, alpha + 1000);
                     image.replace(alpha, 1000, BETA);
                     image.replace(beta, 1000, ALPHA);
                     set_offset(image, rig.entry("\\ALPHA.TXT"), beta);
                     set_offset(image, rig.entry("\\BETA.TXT"), alpha);
                     flip(image, alpha + 10);
                 },
                 {{"\\BETA.TXT", "content", 10}, {"", "table", -1}}},
        // BETA's entry names ALPHA's data: both are compared with them.
        DiffCase{"TwoFilesShareTheirData",
                 [](StreamedImage& rig, std::string& image) {
                     set_offset(image, rig.entry("\\BETA.TXT"), rig.entry("\\ALPHA.TXT").offset);
                 },
                 {{"\\BETA.TXT", "content", 999}, {"", "table", -1}}},
        // BETA's entry names its own last 500 bytes and SPAN.BIN's first:
        // its byte 999, "b", comes where the tree has an "a", at 499.
        DiffCase{"AFileOverlapsTheNext",
                 [](StreamedImage& rig, std::string& image) {
                     set_offset(image, rig.entry("\\BETA.TXT"), rig.entry("\\SPAN.BIN").offset - 500);
                 },
                 {{"\\BETA.TXT", "content", 499}, {"", "table", -1}}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

std::string contents(const std::string& path) { return read_whole(path); }

TEST_F(StreamedImage, ExtractsFromAFileAndFromAPipeAlike) {
    for (const bool piped : {false, true}) {
        const std::string out = tree_.path(piped ? "from-pipe" : "from-file");
        const ChildResult result = cardimg("extract", piped, image_, {out});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "4 files, 1 directory written to " + out + "\n");
        EXPECT_EQ(contents(out + "/ALPHA.TXT"), ALPHA);
        EXPECT_EQ(contents(out + "/BETA.TXT"), BETA);
        EXPECT_EQ(contents(out + "/SPAN.BIN"), pattern(SPAN_SIZE, 3));
        EXPECT_EQ(contents(out + "/SUB/INNER.DAT"), pattern(70000, 4));
    }
}

// An image that is not sound is refused before anything is written, and
// with the same faults, from a file or from a pipe whose length is known
// only once it has been read: cut short, with bytes behind it, with data
// in another order than the table's.
struct RefusalCase {
    const char* name;
    std::function<void(StreamedImage&, std::string&)> change;
    const char* fault;  // the start of one fault line
    // What stands in the target before: a file that only --force would
    // replace, a refusal that the image's faults come before.
    bool target_has_a_file;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class UnsoundExtract : public StreamedImage, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UnsoundExtract, IsRefusedAlikeFromAFileAndFromAPipe) {
    std::string image = image_;
    GetParam().change(*this, image);
    std::string faults[2];
    for (const bool piped : {false, true}) {
        const std::string out = tree_.path(piped ? "from-pipe" : "from-file");
        if (GetParam().target_has_a_file) {
            tree_.dir(piped ? "from-pipe" : "from-file");
            tree_.file(piped ? "from-pipe/ALPHA.TXT" : "from-file/ALPHA.TXT", "old");
        }
        const auto before = tree_below(out);
        const ChildResult result = cardimg("extract", piped, image, {out});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        const std::string first = "cardimg: " + (piped ? std::string("standard input") : card()) +
                                  " is not sound; nothing extracted\n";
        ASSERT_EQ(result.err.rfind(first, 0), 0u) << result.err;
        faults[piped] = result.err.substr(first.size());
        EXPECT_NE(("\n" + faults[piped]).find("\n" + std::string(GetParam().fault)), std::string::npos) << result.err;
        EXPECT_EQ(tree_below(out), before);
        if (GetParam().target_has_a_file) {
            EXPECT_EQ(contents(out + "/ALPHA.TXT"), "old");
        }
    }
    EXPECT_EQ(faults[true], faults[false]);
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, UnsoundExtract,
    ::testing::Values(
        RefusalCase{"CutShort", [](StreamedImage&, std::string& image) { image.resize(image.size() - 3); },
                    "truncated at", false},
        RefusalCase{"CutShortInsideTheTable", [](StreamedImage&, std::string& image) { image.resize(100); },
                    "truncated at", false},
        RefusalCase{"BytesBehindIt", [](StreamedImage&, std::string& image) { image += "tail"; },
                    "trailing-bytes at", false},
        RefusalCase{"BytesBehindItPastItsHead",
                    [](StreamedImage&, std::string& image) { image += std::string(100'000, 't'); },
                    "trailing-bytes at", true},
        RefusalCase{"CutShortWithAFileInTheWay",
                    [](StreamedImage&, std::string& image) { image.resize(image.size() - 70'000); }, "truncated at",
                    true},
        RefusalCase{"DataInAnotherOrderThanTheTable",
                    [](StreamedImage& rig, std::string& image) {
                        set_offset(image, rig.entry("\\ALPHA.TXT"), rig.entry("\\BETA.TXT").offset);
                        set_offset(image, rig.entry("\\BETA.TXT"), rig.entry("\\ALPHA.TXT").offset);
                    },
                    "file-offset at", false}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A pipe that gives more than the largest card image: refused once it has,
// by diff with nothing said of the tree, by extract with nothing left.
TEST_F(StreamedImage, APipeLongerThanAnyCardIsRefused) {
    std::string image = image_;
    image.resize(67'141'681, 'x');
    const std::string refused =
        "cardimg: standard input: refused: the pipe gives more than the 67141680 bytes a card image can take\n";
    const ChildResult diffed = cardimg("diff", true, image, {tree_.path("SRC")});
    ASSERT_TRUE(diffed.exited);
    EXPECT_EQ(diffed.exit_code, 2);
    EXPECT_EQ(diffed.out, "");
    EXPECT_EQ(diffed.err, refused);
    const ChildResult extracted = cardimg("extract", true, image, {tree_.path("out")});
    ASSERT_TRUE(extracted.exited);
    EXPECT_EQ(extracted.exit_code, 1);
    EXPECT_EQ(extracted.out, "");
    EXPECT_EQ(extracted.err, refused);
    EXPECT_FALSE(std::filesystem::exists(tree_.path("out")));
}

// Many files are written several at a time where the machine lets them:
// every file whole, and what the stamps say in the order the data lie.
TEST(ManyFiles, AreWrittenWholeAndTheirNotesComeInOrder) {
    const Bytes image_bytes = card_of(
        [](VirtualDisk& disk) {
            VirtualNode& src = disk.drive('C').add_dir("SRC");
            for (int i = 0; i < 120; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "F%03d.DAT", i);
                const std::string data = pattern(100 + static_cast<std::size_t>(i), static_cast<unsigned>(i));
                src.add_file(name, data.size()).content = std::vector<std::uint8_t>(data.begin(), data.end());
            }
        },
        " C:\\SRC");
    Bytes image = image_bytes;
    const cardimg::CardModel built = cardimg::read_card(image);
    for (const cardimg::CardEntry& entry : built.tables.at(0).entries) {
        // Month 0: no real moment.
        if (entry.path == "\\F010.DAT" || entry.path == "\\F055.DAT" || entry.path == "\\F100.DAT") {
            put(image, entry.position + 0x10, {0x00});
        }
    }
    TempTree tree;
    const cardimg::ExtractOutcome outcome =
        cardimg::extract_card(image, cardimg::read_card(image), tree.path("out"), cardimg::ExtractOptions{});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.files, 120u);
    ASSERT_EQ(outcome.notes.size(), 3u);
    const char* noted[] = {"/F010.DAT: ", "/F055.DAT: ", "/F100.DAT: "};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome.notes[i].rfind(tree.path("out") + noted[i], 0), 0u) << outcome.notes[i];
    }
    for (int i = 0; i < 120; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.DAT", i);
        EXPECT_EQ(contents(tree.path("out/") + name), pattern(100 + static_cast<std::size_t>(i), static_cast<unsigned>(i)))
            << name;
    }
}

// A signal while extract waits for a pipe's data: the run ends as the
// signal would end it, and leaves nothing of itself.
TEST_F(StreamedImage, ASignalWhileAPipesDataAreAwaitedLeavesNothing) {
    const std::string fifo = tree_.path("card.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open by the test, which writes the image up to the middle of
    // SPAN.BIN and then nothing more.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    tree_.dir("out");
    tree_.file("out/OLD.TXT", "old");
    SpawnedChild child(built_program("cardimg"), {"extract", fifo, tree_.path("out")}, {});
    const std::size_t part = entry("\\SPAN.BIN").offset + SPAN_SIZE / 2;
    std::thread feed([&] {
        for (std::size_t done = 0; done < part;) {
            const ssize_t put = ::write(writer, image_.data() + done, std::min<std::size_t>(part - done, 1 << 16));
            if (put <= 0) return;
            done += static_cast<std::size_t>(put);
        }
    });
    feed.join();
    // Its temporaries are there once it waits for the rest.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tree_below(tree_.path("out")).size() < 3 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.send(SIGINT);
    const ChildResult result = child.wait(std::chrono::seconds(20));
    ::close(writer);
    ASSERT_FALSE(result.timed_out) << "a signal did not end the wait";
    ASSERT_FALSE(result.exited) << result.exit_code << " " << result.err;
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(tree_below(tree_.path("out")), std::set<std::string>{"OLD.TXT"});
}

}  // namespace
}  // namespace talverin::testing
