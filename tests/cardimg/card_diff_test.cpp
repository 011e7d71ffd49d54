// cardimg diff: a card built from a tree holds it; each kind of damage, to
// the image or to the tree, is found at its entry with its host path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "card_files/content_compare.h"
#include "cardimg/round_trip_tree.h"
#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// Runs the built cardimg program in a child process on a card made from a fixture tree, and checks
// its exit code, text and JSON. The fixture builds a new card for each test; the table of damages
// then changes either the image or the tree and has the two compared again. Exit code 0 means
// equal, 1 a difference and 2 that there was nothing to compare. The last test leaves the program
// out and calls the content comparison directly.
ChildResult cardimg(const std::vector<std::string>& args) { return run_child(built_program("cardimg"), args); }

void write_whole(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a child process opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Changes the file's bytes but not its time stamp.
void rewrite_keeping_time(const std::string& path, const std::function<void()>& change) {
    // The stamps must be taken before the change runs, since writing or truncating sets a new
    // modification time. Without putting them back, a case meant to show a content or size
    // difference would also differ in time.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    change();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The card lies beside SRC in the temporary tree, not in it, so the image is never part of the
// tree it is compared with. A failed build is a fatal failure in SetUp, which keeps the test body
// from running on a card that is not there.
class CardOfTree : public ::testing::Test {
protected:
    void SetUp() override {
        make_round_trip_tree(tree_);
        const ChildResult built = cardimg({"build", tree_.path("SRC"), card()});
        ASSERT_EQ(built.exit_code, 0) << built.err;
    }
    std::string card() const { return tree_.path("card.img"); }

    TempTree tree_;
};

TEST_F(CardOfTree, HoldsItsTree) {
    const ChildResult result = cardimg({"diff", card(), tree_.path("SRC")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "the card holds the tree exactly: 9 files and 9 directories\n");
}

TEST_F(CardOfTree, AllNamesEveryEntryWithItsHostPath) {
    const ChildResult result = cardimg({"diff", "--all", card(), tree_.path("SRC")});
    EXPECT_EQ(result.exit_code, 0);
    // The line feed in the searched text ends the host path. Without it, a longer path below My
    // Documents would match as well.
    EXPECT_NE(result.out.find("same \\MYDOCU~1\\ <- " + tree_.path("SRC/My Documents") + "\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("same \\MYDOCU~1\\DEEPER\\STILL\\NOTE.TXT <- " +
                              tree_.path("SRC/My Documents/deeper/still/note.txt") + "\n"),
              std::string::npos)
        << result.out;
}

TEST_F(CardOfTree, ADirectoryThatIsNoTreeIsNoComparison) {
    const ChildResult result = cardimg({"diff", card(), tree_.path("nowhere")});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("nowhere"), std::string::npos);
}

// One case of the table: what to change, and the single difference the report must then contain.
struct Damage {
    // Also used as the suffix of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    // Damages the image's bytes or the tree below `tree`'s root.
    std::function<void(const TempTree& tree, std::string& image)> damage;
    // The kind of difference, compared with "what" in the JSON and expected at the start of a line
    // in the text.
    const char* what;
    const char* path;  // the entry's path; empty: a difference of the layout
    std::optional<std::string> host;  // below the tree's root; none: not in the tree
    // The expected offset: within the file for a content difference, within the image for one of
    // the layout. Without a value the offset is not checked.
    std::optional<std::uint64_t> at;
};

// googletest finds this by argument type and prints the case's name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedCard : public CardOfTree, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedCard, IsFoundWhereItIs) {
    const Damage& damage = GetParam();
    std::string image = read_whole(card());
    damage.damage(tree_, image);
    // The image is written back in every case, unchanged where only the tree was damaged.
    write_whole(card(), image);

    const ChildResult text = cardimg({"diff", card(), tree_.path("SRC")});
    ASSERT_TRUE(text.exited);
    EXPECT_EQ(text.exit_code, 1) << text.out << text.err;
    // With a path the line starts like "size \BIG.BIN"; a layout difference has no path and starts
    // like "table:".
    const std::string line_start = std::string(damage.what) + (*damage.path != 0 ? std::string(" ") + damage.path : ":");
    // The line feed put before the output lets its first line match too, while text in the middle
    // of a line does not count.
    EXPECT_NE(("\n" + text.out).find("\n" + line_start), std::string::npos) << text.out;

    const ChildResult json = cardimg({"diff", "--json", card(), tree_.path("SRC")});
    EXPECT_EQ(json.exit_code, 1);
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["same"], false);
    bool found = false;
    // An empty path selects the layout list. The kind alone identifies the difference there, as no
    // entry belongs to it.
    if (*damage.path == 0) {
        for (const auto& difference : report["layout"]) {
            if (difference["what"] != damage.what) continue;
            found = true;
            if (damage.at) {
                EXPECT_EQ(difference["at"], *damage.at);
            }
        }
    }
    for (const auto& entry : report["entries"]) {
        // The JSON path must be equal as a whole, where the text check above only compares the
        // beginning of a line.
        if (entry["path"] != damage.path) continue;
        if (damage.host) {
            EXPECT_EQ(entry["host_path"], tree_.path(*damage.host));
        } else {
            EXPECT_TRUE(entry["host_path"].is_null());
        }
        for (const auto& difference : entry["differences"]) {
            // Other differences at the same entry are passed over; the case asks only that the
            // named one is among them.
            if (difference["what"] != damage.what) continue;
            found = true;
            if (damage.at) {
                EXPECT_EQ(difference["at"], *damage.at);
            }
        }
    }
    // The checks in the loops run only on a match, so without this an empty report would pass.
    EXPECT_TRUE(found) << json.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, DamagedCard,
    ::testing::Values(
        Damage{"OneDataByteFlipped",
               [](const TempTree&, std::string& image) {
                   // The first 64 bytes of big.bin's pattern locate its data in the image, so the
                   // case needs no fixed offset. The byte changed 1000 further on must be reported
                   // as offset 1000 of the file.
                   const std::size_t at = image.find(pattern(70000, 7).substr(0, 64));
                   ASSERT_NE(at, std::string::npos);
                   // Exclusive or with a nonzero mask changes the byte whatever its value was.
                   image[at + 1000] = static_cast<char>(image[at + 1000] ^ 0x10);
               },
               "content", "\\BIG.BIN", "SRC/big.bin", 1000},
        Damage{"HostFileTruncated",
               [](const TempTree& tree, std::string&) {
                   // Cuts the host file from 70000 to 50000 bytes while the card keeps the full
                   // length.
                   rewrite_keeping_time(tree.path("SRC/big.bin"),
                                        [&] { ASSERT_EQ(truncate(tree.path("SRC/big.bin").c_str(), 50000), 0); });
               },
               "size", "\\BIG.BIN", "SRC/big.bin", std::nullopt},
        // The last file in the walk: the data of SUB's A+B.C end the image.
        Damage{"ImageTruncated", [](const TempTree&, std::string& image) { image.resize(image.size() - 3); },
               "data-beyond-image", "\\SUB\\A_B~1.C", "SRC/sub/a+b.c", 2},
        Damage{"ContentChangedInTheTree",
               [](const TempTree& tree, std::string&) {
                   // "read " fills offsets 0 to 4, so the capital M at offset 5 is the first byte
                   // that differs.
                   rewrite_keeping_time(tree.path("SRC/readme.txt"), [&] { tree.file("SRC/readme.txt", "read ME\n"); });
               },
               "content", "\\README.TXT", "SRC/readme.txt", 5},
        Damage{"EntryGoneFromTheTree",
               [](const TempTree& tree, std::string&) { std::filesystem::remove(tree.path("SRC/readme.txt")); },
               "not-in-tree", "\\README.TXT", std::nullopt, std::nullopt},
        Damage{"ExtraFileInTheTree",
               [](const TempTree& tree, std::string&) { tree.file("SRC/sub/new.txt", "new\n"); },
               "missing-on-card", "\\SUB\\NEW.TXT", "SRC/sub/new.txt", std::nullopt},
        Damage{"ExtraDirectoryInTheTree", [](const TempTree& tree, std::string&) { tree.dir("SRC/shell/z"); },
               "missing-on-card", "\\SHELL\\Z", "SRC/shell/z", std::nullopt},
        Damage{"ChangedTime",
               [](const TempTree& tree, std::string&) { tree.stamp("SRC/locked.txt", 1'234'567'890); },
               "time", "\\LOCKED.TXT", "SRC/locked.txt", std::nullopt},
        Damage{"ChangedAttributes",
               [](const TempTree& tree, std::string&) { chmod(tree.path("SRC/locked.txt").c_str(), 0644); },
               "attributes", "\\LOCKED.TXT", "SRC/locked.txt", std::nullopt},
        // The first entry's reserved bytes, behind the 16-byte area and the
        // header: nothing of the tree changes, the table does.
        Damage{"TableByteFlipped", [](const TempTree&, std::string& image) { image[48 + 0x1A] = 0x01; }, "table",
               "", std::nullopt, 48 + 0x1A},
        Damage{"BytesBehindTheImage", [](const TempTree&, std::string& image) { image += "tail"; }, "length", "",
               std::nullopt, std::nullopt}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// An empty entry on the card against a link to a /proc file, 0 bytes to
// stat: the program cannot measure it and stops, so no card holds it.
TEST(CardimgDiff, AFileThatCannotBeMeasuredIsUnreadableNotEqual) {
    const std::string proc_file = "/proc/version";
    // The image is 96 bytes long and the job names 96 as well, so the empty entry lies just at the
    // image's end.
    const cardimg::Bytes image(96, 0);
    // The job holds the address of proc_file, so the string must live until the comparison has
    // returned.
    const std::vector<cardimg::ContentJob> jobs{{&proc_file, 0, 96, 0}};
    const auto differences = cardimg::compare_contents(image, jobs);
    // The result has one list of differences for the one job. Both sizes are asserted before the
    // lists are indexed.
    ASSERT_EQ(differences.size(), 1u);
    ASSERT_EQ(differences[0].size(), 1u);
    EXPECT_EQ(differences[0][0].what, "unreadable");
    EXPECT_EQ(differences[0][0].text,
              "its length cannot be taken: Invalid argument (DOS error 25), and talverin stops on it");
}

}  // namespace
}  // namespace talverin::testing
