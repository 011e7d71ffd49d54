// Extracting the tree of a card image onto the host: the round trip, and
// what extract refuses.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "card_files/card_extract.h"
#include "cardimg/card_fixtures.h"
#include "card_files/card_reader.h"
#include "platform_hosted/temp_tree.h"
#include "support/file_size_limit.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

using cardimg::extract_card;
using cardimg::ExtractOptions;
using cardimg::ExtractOutcome;

// Extracts cards built in memory into temporary directories and checks what then lies on the host:
// names, bytes, times and modes. All tests but the last go through extract(), which reads the
// card's entries from the image and passes both to extract_card; the last runs the program itself.
// Apart from the round trip, the tests start from one worked example holding A.TXT, B and
// SUB/C.DAT and change the image, the target directory or the target's path. The refusing cases
// expect an outcome that is not ok and none of the card's files written.
std::string contents_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives the names relative to dir, directories included. A missing dir gives an empty set rather
// than an exception. The iterator lists a symbolic link to a directory but does not descend into
// it, so files reached through a link show up only under their real directory.
std::set<std::string> tree_below(const std::string& dir) {
    std::set<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        names.insert(item.path().lexically_relative(dir).string());
    }
    return names;
}

// The time is broken down in the local zone because a DOS stamp is a wall clock reading without a
// zone. lstat describes the name itself, not what a link points to.
std::tm local_mtime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    return local;
}

ExtractOutcome extract(const Bytes& image, const std::string& dir, bool force = false) {
    return extract_card(image, cardimg::read_card(image), dir, ExtractOptions{force});
}

// Successive bytes differ by 7 modulo 256, so seed 1 gives 1, 8, 15 and so on. As 7 and 256 share
// no factor, the sequence repeats only after 256 bytes, and a shifted or swapped block shows up in
// the comparison unless it moved by a multiple of 256.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 256);
    return bytes;
}

TEST(CardimgExtract, RoundTripGivesBackTheFilesAndTheirTimes) {
    const std::vector<std::uint8_t> a{'h', 'e', 'l', 'l', 'o'}, c = pattern(3000, 1), x = pattern(70000, 2);
    const Bytes image = card_of(
        [&](VirtualDisk& disk) {
            VirtualNode& src = disk.drive('C').add_dir("SRC");
            // The size and the content are set separately, so each file takes its size from the
            // same vector as its bytes.
            src.add_file("A.TXT", a.size()).content = a;
            src.add_file("B", 0).content = std::vector<std::uint8_t>{};
            // A directory without files has nothing below it that would cause it to be made, so it
            // tests that directories are extracted in their own right.
            src.add_dir("EMPTY");
            VirtualNode& sub = src.add_dir("SUB");
            VirtualNode& c_dat = sub.add_file("C.DAT", c.size());
            c_dat.content = c;
            // A DOS date keeps the years since 1980 in the top seven bits. 2085 gives 105, which
            // sets the highest bit of the 16-bit value, so reading it as signed would fail here.
            // The moment also lies beyond the range of a signed 32-bit count of seconds since
            // 1970.
            c_dat.date = ((2085 - 1980) << 9) | (6 << 5) | 15;  // 2085-06-15 12:34:56
            // DOS stores seconds in steps of two, so 28 stands for 56.
            c_dat.time = (12 << 11) | (34 << 5) | 28;
            sub.add_dir("DEEP").add_file("X.BIN", x.size()).content = x;
        },
        " C:\\SRC");
    TempTree tree;
    const std::string out = tree.path("out");
    const ExtractOutcome outcome = extract(image, out);
    // The message looks at the first error only if there is one, as the list may be empty.
    ASSERT_TRUE(outcome.ok) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    EXPECT_EQ(tree_below(out), (std::set<std::string>{"A.TXT", "B", "EMPTY", "SUB", "SUB/C.DAT", "SUB/DEEP",
                                                      "SUB/DEEP/X.BIN"}));
    EXPECT_EQ(contents_of(out + "/A.TXT"), "hello");
    // contents_of also gives an empty string for a missing file; that B exists is shown by the
    // listing above.
    EXPECT_EQ(contents_of(out + "/B"), "");
    EXPECT_EQ(contents_of(out + "/SUB/C.DAT"), std::string(c.begin(), c.end()));
    EXPECT_EQ(contents_of(out + "/SUB/DEEP/X.BIN"), std::string(x.begin(), x.end()));

    // A.TXT was given no date or time of its own, unlike C.DAT, and is expected at 1999-12-31
    // 23:59:58. The two files together show that each gets its own stamp.
    const std::tm a_time = local_mtime(out + "/A.TXT");
    EXPECT_EQ(a_time.tm_year + 1900, 1999);
    EXPECT_EQ(a_time.tm_mon + 1, 12);
    EXPECT_EQ(a_time.tm_mday, 31);
    EXPECT_EQ(a_time.tm_hour, 23);
    EXPECT_EQ(a_time.tm_min, 59);
    EXPECT_EQ(a_time.tm_sec, 58);
    const std::tm c_time = local_mtime(out + "/SUB/C.DAT");
    EXPECT_EQ(c_time.tm_year + 1900, 2085);
    EXPECT_EQ(c_time.tm_mon + 1, 6);
    EXPECT_EQ(c_time.tm_mday, 15);
    EXPECT_EQ(c_time.tm_hour, 12);
    EXPECT_EQ(c_time.tm_min, 34);
    EXPECT_EQ(c_time.tm_sec, 56);
    // Directories too, after their contents were written.
    EXPECT_EQ(local_mtime(out + "/SUB").tm_year + 1900, 1999);
    EXPECT_EQ(local_mtime(out + "/EMPTY").tm_sec, 58);
}

TEST(CardimgExtract, AStampThatIsNoRealMomentKeepsTheTimeOfWriting) {
    Bytes image = worked_example_card();
    put(image, 64, {0x00});  // A.TXT's month 0
    TempTree tree;
    const ExtractOutcome outcome = extract(image, tree.path("out"));
    ASSERT_TRUE(outcome.ok);
    // The bad stamp is no error: the extraction succeeds and leaves a single note with the file's
    // path.
    ASSERT_EQ(outcome.notes.size(), 1u);
    EXPECT_NE(outcome.notes[0].find("/A.TXT"), std::string::npos);
    // The year of writing depends on the host's clock, so only a lower bound is checked. It lies
    // well after the 1999 stamp of the other files.
    EXPECT_GE(local_mtime(tree.path("out/A.TXT")).tm_year + 1900, 2020);
}

// A.TXT's name and extension fields (11 bytes) replaced by hostile bytes:
// nothing at all is written, neither it nor the entries after it.
struct HostileName {
    const char* name;
    // Eight bytes of name and three of extension, both padded with blanks. "A       T/T" therefore
    // puts the slash into the extension.
    std::string field;  // 11 bytes: name, then extension
};

void PrintTo(const HostileName& c, std::ostream* os) { *os << c.name; }

// Each case overwrites the same field of the same card, so the name is the only thing that can
// cause the refusal.
class HostileNames : public ::testing::TestWithParam<HostileName> {};

TEST_P(HostileNames, AreRefusedAndNothingIsWritten) {
    // A field of another length would leave some of A.TXT's old bytes in place or run into the
    // bytes behind the field, and the case would test something else.
    ASSERT_EQ(GetParam().field.size(), 11u);
    Bytes image = worked_example_card();
    // The table's first entry begins at offset 48 with its name field.
    put_text(image, 48, GetParam().field);
    TempTree tree;
    // The target exists beforehand, so a listing of the whole root that holds just "out" shows
    // that nothing was written into it or, for a name like "../X", beside it.
    tree.dir("out");
    const ExtractOutcome outcome = extract(image, tree.path("out"));
    EXPECT_FALSE(outcome.ok);
    ASSERT_FALSE(outcome.errors.empty());
    EXPECT_NE(outcome.errors[0].find("refused"), std::string::npos) << outcome.errors[0];
    EXPECT_EQ(tree_below(tree.root()), std::set<std::string>{"out"});
}

using namespace std::string_literals;

// The cases cover path syntax, control and non-ASCII bytes, blanks in the wrong place, and
// characters such as a lower-case letter that a host file system may accept but the card's names
// may not hold. "Duplicate" is a well-formed name that is refused because it turns A.TXT into a
// second B in the same directory.
INSTANTIATE_TEST_SUITE_P(
    Cardimg, HostileNames,
    ::testing::Values(HostileName{"DotDot", "..         "}, HostileName{"Dot", ".          "},
                      HostileName{"ClimbOut", "../X       "}, HostileName{"AbsolutePath", "/ETC       "},
                      HostileName{"Slash", "A/B        "}, HostileName{"Backslash", "A\\B        "},
                      HostileName{"SlashInExtension", "A       T/T"}, HostileName{"DotInExtension", "A       .. "},
                      HostileName{"Nul", "A\0B        "s}, HostileName{"NulInExtension", "A       T\0T"s},
                      HostileName{"ControlByte", "A\nB        "}, HostileName{"Escape", "\x1b[2J       "},
                      HostileName{"Delete", "A\x7f         "}, HostileName{"HighByte", "A\xff         "},
                      HostileName{"AllBlank", "           "}, HostileName{"LeadingBlank", " A         "},
                      HostileName{"BlankInside", "A B        "}, HostileName{"LowerCase", "a          "},
                      HostileName{"Wildcard", "A*         "}, HostileName{"Colon", "C:         "},
                      HostileName{"Duplicate", "B          "}),
    [](const ::testing::TestParamInfo<HostileName>& param) { return std::string(param.param.name); });

// What is already in the target directory, and whether extract goes on.
struct Existing {
    const char* name;
    std::function<void(const TempTree&)> stage;
    bool force;
    bool ok;
    std::function<void(const TempTree&)> verify;
};

void PrintTo(const Existing& c, std::ostream* os) { *os << c.name; }

class ExistingTargets : public ::testing::TestWithParam<Existing> {};

TEST_P(ExistingTargets, AreHandledSafely) {
    const Bytes image = worked_example_card();
    TempTree tree;
    tree.dir("out");
    tree.dir("outside");
    // This file lies beside the target. After each case its content and the listing of its
    // directory are checked, so a write that went through a staged link would show.
    tree.file("outside/secret", "keep");
    GetParam().stage(tree);
    const ExtractOutcome outcome = extract(image, tree.path("out"), GetParam().force);
    EXPECT_EQ(outcome.ok, GetParam().ok) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    EXPECT_EQ(contents_of(tree.path("outside/secret")), "keep");
    EXPECT_EQ(tree_below(tree.path("outside")), std::set<std::string>{"secret"});
    // Runs whether or not the extraction succeeded, so a case can check both what was refused and
    // what was left in place.
    GetParam().verify(tree);
}

// A.TXT is not looked at, because some cases put something of their own there. B must be absent
// even where the obstacle is at SUB, so the whole target has to be checked before the first file
// is written.
void nothing_written(const TempTree& tree) {
    EXPECT_FALSE(std::filesystem::exists(tree.path("out/B")));
    EXPECT_FALSE(std::filesystem::exists(tree.path("out/SUB/C.DAT")));
}

// Throws if the file is missing, which googletest reports as a failure of the test.
std::size_t size_of(const std::string& path) { return std::filesystem::file_size(path); }

// Force replaces a plain file and nothing else: a link, a file in a directory's place and a
// directory in a file's place are refused with force set. A directory that is already there needs
// no force.
INSTANTIATE_TEST_SUITE_P(
    Cardimg, ExistingTargets,
    ::testing::Values(
        Existing{"FileIsKeptWithoutForce", [](const TempTree& dir) { dir.file("out/A.TXT", "old"); }, false, false,
                 [](const TempTree& dir) {
                     EXPECT_EQ(contents_of(dir.path("out/A.TXT")), "old");
                     nothing_written(dir);
                 }},
        Existing{"FileIsReplacedWithForceAndItsHardLinkKept",
                 [](const TempTree& dir) {
                     dir.file("out/A.TXT", "old");
                     // KEEP and A.TXT are two names of one file. Writing into that file would
                     // change KEEP too, so "old" under KEEP shows that A.TXT was replaced by a new
                     // file.
                     ASSERT_EQ(::link(dir.path("out/A.TXT").c_str(), dir.path("out/KEEP").c_str()), 0);
                 },
                 true, true,
                 [](const TempTree& dir) {
                     EXPECT_EQ(size_of(dir.path("out/A.TXT")), 100u);
                     EXPECT_EQ(contents_of(dir.path("out/KEEP")), "old");
                     EXPECT_EQ(size_of(dir.path("out/SUB/C.DAT")), 70000u);
                 }},
        Existing{"SymlinkToAFileIsNeverFollowed",
                 [](const TempTree& dir) {
                     // Force is set, so this shows that it does not extend to links, even one
                     // whose target is a plain file.
                     ASSERT_EQ(::symlink(dir.path("outside/secret").c_str(), dir.path("out/A.TXT").c_str()), 0);
                 },
                 true, false,
                 [](const TempTree& dir) {
                     EXPECT_TRUE(std::filesystem::is_symlink(dir.path("out/A.TXT")));
                     nothing_written(dir);
                 }},
        Existing{"DanglingSymlinkIsNeverFollowed",
                 [](const TempTree& dir) {
                     // Opening B for creation through this link would make outside/new. A check
                     // that follows links would find nothing at B, so the link itself has to be
                     // noticed.
                     ASSERT_EQ(::symlink(dir.path("outside/new").c_str(), dir.path("out/B").c_str()), 0);
                 },
                 false, false, [](const TempTree& dir) { EXPECT_FALSE(std::filesystem::exists(dir.path("outside/new"))); }},
        Existing{"SymlinkToADirectoryIsNeverEntered",
                 [](const TempTree& dir) {
                     // Entering this link would put C.DAT into outside, where the listing in the
                     // test body would find it.
                     ASSERT_EQ(::symlink(dir.path("outside").c_str(), dir.path("out/SUB").c_str()), 0);
                 },
                 true, false, nothing_written},
        Existing{"FileWhereADirectoryGoes", [](const TempTree& dir) { dir.file("out/SUB", "x"); }, true, false,
                 nothing_written},
        Existing{"DirectoryWhereAFileGoes", [](const TempTree& dir) { dir.dir("out/A.TXT"); }, true, false,
                 nothing_written},
        Existing{"DirectoryIsMergedInto",
                 [](const TempTree& dir) {
                     dir.dir("out/SUB");
                     // A file the card does not know must survive the merge, next to the newly
                     // written C.DAT.
                     dir.file("out/SUB/OTHER", "o");
                 },
                 false, true,
                 [](const TempTree& dir) {
                     EXPECT_EQ(contents_of(dir.path("out/SUB/OTHER")), "o");
                     EXPECT_EQ(size_of(dir.path("out/SUB/C.DAT")), 70000u);
                 }}),
    [](const ::testing::TestParamInfo<Existing>& param) { return std::string(param.param.name); });

// The mask drops the file type and keeps the set-id and sticky bits, so a comparison with 0750
// also shows that none of those is set.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The target as named, below the tree: what is missing of it is made as
// mkdir -p makes it.
struct TargetPath {
    const char* name;
    std::function<void(const TempTree&)> stage;
    const char* target;
    bool ok;
    // Compared with the listing of the whole root, so it must also name what the stage put there.
    std::set<std::string> tree_after;  // below the tree's root
    std::vector<std::string> made;     // the target and its parents, made 0777 less the umask
};

void PrintTo(const TargetPath& c, std::ostream* os) { *os << c.name; }

class TargetPaths : public ::testing::TestWithParam<TargetPath> {};

TEST_P(TargetPaths, AreMadeAsMkdirPMakesThem) {
    TempTree tree;
    GetParam().stage(tree);
    // The umask 027 takes write from the group and everything from others: 0777 becomes 0750. It
    // belongs to the whole process, so it is set after the staging and put back before the checks.
    const mode_t umask_before = ::umask(027);
    const ExtractOutcome outcome = extract(worked_example_card(), tree.path(GetParam().target));
    ::umask(umask_before);
    EXPECT_EQ(outcome.ok, GetParam().ok) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    EXPECT_EQ(tree_below(tree.root()), GetParam().tree_after);
    // Only directories made by the extraction are listed in made; one from the stage has a mode of
    // its own.
    for (const std::string& made : GetParam().made) EXPECT_EQ(mode_of(tree.path(made)), 0750u) << made;
}

// Repeated and trailing slashes add no directory of their own: "a//out/" makes just a and a/out.
INSTANTIATE_TEST_SUITE_P(
    Cardimg, TargetPaths,
    ::testing::Values(
        TargetPath{"MissingParentsAreMade", [](const TempTree&) {}, "a/b/out", true,
                   {"a", "a/b", "a/b/out", "a/b/out/A.TXT", "a/b/out/B", "a/b/out/SUB", "a/b/out/SUB/C.DAT"},
                   {"a", "a/b", "a/b/out"}},
        TargetPath{"RepeatedSlashesAndATrailingOne", [](const TempTree&) {}, "a//out/", true,
                   {"a", "a/out", "a/out/A.TXT", "a/out/B", "a/out/SUB", "a/out/SUB/C.DAT"},
                   {"a", "a/out"}},
        // A link the user names is taken as named.
        TargetPath{"ALinkInTheNamedPathIsFollowed",
                   [](const TempTree& tree) {
                       tree.dir("real");
                       // The link's text is relative and is resolved from the directory the link
                       // lies in, the tree's root. The files are therefore expected below real,
                       // with link listed by itself.
                       ASSERT_EQ(::symlink("real", tree.path("link").c_str()), 0);
                   },
                   "link/a/out", true,
                   {"link", "real", "real/a", "real/a/out", "real/a/out/A.TXT", "real/a/out/B", "real/a/out/SUB",
                    "real/a/out/SUB/C.DAT"},
                   {"real/a", "real/a/out"}},
        // "new" is made, then "file" is no directory: "new" goes again.
        TargetPath{"APathThatCannotBeMadeLeavesNothingMade",
                   [](const TempTree& tree) { tree.file("file", "x"); }, "new/../file/out", false, {"file"}, {}},
        TargetPath{"AFileInTheWay", [](const TempTree& tree) { tree.file("file", "x"); }, "file/out", false,
                   {"file"}, {}}),
    [](const ::testing::TestParamInfo<TargetPath>& param) { return std::string(param.param.name); });

TEST(CardimgExtract, FileDataBeyondTheImageAreRefused) {
    Bytes image = worked_example_card();
    // C.DAT alone has 70000 bytes, and the table and A.TXT need room too, so an image cut to 70000
    // bytes cannot hold all the file data.
    image.resize(70000);
    TempTree tree;
    const ExtractOutcome outcome = extract(image, tree.path("out"));
    EXPECT_FALSE(outcome.ok);
    // Not even the target directory is made.
    EXPECT_EQ(tree_below(tree.root()), std::set<std::string>{});
}

// The temporary stream closes the file at the end of the statement, before the program is started
// on it.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(CardimgExtract, TheProgramExtractsOnlyASoundImage) {
    TempTree tree;
    Bytes image = worked_example_card();
    write_file(tree.path("good.img"), image);
    // good.img is already written at this point, so the changed byte goes into bad.img only.
    put(image, 98, {0x55});  // B's offset
    write_file(tree.path("bad.img"), image);

    const ChildResult bad = run_child(built_program("cardimg"), {"extract", tree.path("bad.img"), tree.path("bad")});
    ASSERT_TRUE(bad.exited);
    EXPECT_EQ(bad.exit_code, 1);
    // The message names the kind of fault, the offset in the image that was changed above, and the
    // entry.
    EXPECT_NE(bad.err.find("file-offset at 98 \\B"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(tree.path("bad")));

    const ChildResult good =
        run_child(built_program("cardimg"), {"extract", tree.path("good.img"), tree.path("good")});
    ASSERT_TRUE(good.exited);
    EXPECT_EQ(good.exit_code, 0) << good.err;
    // The count covers A.TXT, B and SUB/C.DAT, and SUB as the one directory; the target itself is
    // not counted.
    EXPECT_EQ(good.out, "3 files, 1 directory written to " + tree.path("good") + "\n");
    EXPECT_EQ(size_of(tree.path("good/SUB/C.DAT")), 70000u);

    // The same command again now meets the files of the first run. This and the forced run below
    // depend on good having been filled before.
    const ChildResult again =
        run_child(built_program("cardimg"), {"extract", tree.path("good.img"), tree.path("good")});
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("exists (--force replaces it)"), std::string::npos) << again.err;
    const ChildResult forced =
        run_child(built_program("cardimg"), {"extract", "--force", tree.path("good.img"), tree.path("good")});
    ASSERT_TRUE(forced.exited);
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
}

// A file's contents as a failure shows them: a short one whole, a long one
// by its length and an FNV-1a digest.
std::string told(const std::string& contents) {
    if (contents.size() <= 32) return contents;
    std::uint64_t digest = 14695981039346656037u;
    for (const char c : contents) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return std::to_string(contents.size()) + " bytes, digest " + std::to_string(digest);
}

// Everything below `dir`, hidden names too: each path with its contents,
// a directory as "<dir>".
std::map<std::string, std::string> everything_below(const std::string& dir) {
    std::map<std::string, std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = item.path().lexically_relative(dir).string();
        found[path] = item.is_directory() ? "<dir>" : told(contents_of(item.path().string()));
    }
    return found;
}

// Under a file size limit that SUB/BIG.DAT runs past: the run fails in the
// middle of the tree, once B.TXT, the directories and A/X.TXT are made,
// names the file and why, and leaves nothing of itself, whether the caller
// left the limit's signal at its default (which ends a process) or ignores
// it. A later run into the same place then writes the tree.
struct LimitedExtract {
    const char* name;
    std::function<void(const TempTree&)> stage;  // what is there before
    const char* target;                           // below the tree
    bool force;
    // What was there and is no part of the tree, as it stays.
    std::map<std::string, std::string> kept;
};

void PrintTo(const LimitedExtract& c, std::ostream* os) { *os << c.name; }

class FileSizeLimits : public ::testing::TestWithParam<LimitedExtract> {};

// The walk takes a directory's files before its subdirectories: B.TXT,
// A/X.TXT, SUB/BIG.DAT, SUB/C.DAT.
const std::vector<std::uint8_t> X_TXT = pattern(50, 1), B_TXT = pattern(20, 2), BIG_DAT = pattern(300'000, 3),
                                C_DAT = pattern(70, 4);
constexpr rlim_t LIMIT = 100'000;

Bytes card_past_the_limit() {
    return card_of(
        [](VirtualDisk& disk) {
            VirtualNode& src = disk.drive('C').add_dir("SRC");
            src.add_dir("A").add_file("X.TXT", X_TXT.size()).content = X_TXT;
            src.add_file("B.TXT", B_TXT.size()).content = B_TXT;
            VirtualNode& sub = src.add_dir("SUB");
            sub.add_file("BIG.DAT", BIG_DAT.size()).content = BIG_DAT;
            sub.add_file("C.DAT", C_DAT.size()).content = C_DAT;
        },
        " C:\\SRC");
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return told(std::string(bytes.begin(), bytes.end())); }

TEST_P(FileSizeLimits, AFailureMidwayLeavesNothingOfTheRun) {
    const LimitedExtract& c = GetParam();
    const Bytes image = card_past_the_limit();
    for (const bool ignored : {false, true}) {
        TempTree tree;
        std::ofstream(tree.path("card.img"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        c.stage(tree);
        const auto before = everything_below(tree.root());
        std::vector<std::string> args{"extract", tree.path("card.img"), tree.path(c.target)};
        if (c.force) args.push_back("--force");

        ChildResult limited;
        {
            // Inherited by the child: ignored, as nohup or a shell may leave it.
            struct sigaction ignore {}, default_action {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, ignored ? &ignore : nullptr, &default_action);
            const FileSizeLimit limit(LIMIT);
            limited = run_child(built_program("cardimg"), args);
            sigaction(SIGXFSZ, &default_action, nullptr);
        }
        ASSERT_TRUE(limited.exited) << "SIGXFSZ ignored: " << ignored << ", ended by signal " << limited.signal;
        EXPECT_EQ(limited.exit_code, 1);
        EXPECT_EQ(limited.err, "cardimg: " + tree.path(c.target) + "/SUB/BIG.DAT: write failed: File too large\n");
        EXPECT_EQ(limited.out, "");
        EXPECT_EQ(everything_below(tree.root()), before) << "SIGXFSZ ignored: " << ignored;

        const ChildResult later = run_child(built_program("cardimg"), args);
        EXPECT_EQ(later.exit_code, 0) << later.err;
        EXPECT_EQ(later.out, "4 files, 2 directories written to " + tree.path(c.target) + "\n");
        auto after = everything_below(tree.root());
        const std::string out = std::filesystem::path(c.target).lexically_normal().string();
        EXPECT_EQ(after[out + "/A/X.TXT"], text_of(X_TXT));
        EXPECT_EQ(after[out + "/B.TXT"], text_of(B_TXT));
        EXPECT_EQ(after[out + "/SUB/BIG.DAT"], text_of(BIG_DAT));
        EXPECT_EQ(after[out + "/SUB/C.DAT"], text_of(C_DAT));
        for (const auto& [path, contents] : c.kept) EXPECT_EQ(after[path], contents) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, FileSizeLimits,
    ::testing::Values(LimitedExtract{"IntoANewDirectoryAndItsParents", [](const TempTree&) {}, "new/out", false, {}},
                      LimitedExtract{"IntoAnEmptyDirectory", [](const TempTree& tree) { tree.dir("out"); }, "out",
                                     false, {}},
                      LimitedExtract{"BesideWhatWasThere",
                                     [](const TempTree& tree) {
                                         tree.dir("out/A");
                                         tree.file("out/OLD.TXT", "old");
                                         tree.file("out/A/KEEP", "keep");
                                     },
                                     "out", false, {{"out/OLD.TXT", "old"}, {"out/A/KEEP", "keep"}}},
                      // The files --force would replace keep their content
                      // until the whole tree is written.
                      LimitedExtract{"OverFilesWithForce",
                                     [](const TempTree& tree) {
                                         tree.dir("out");
                                         tree.dir("out/SUB");
                                         tree.file("out/B.TXT", "old b");
                                         tree.file("out/SUB/BIG.DAT", "old big");
                                     },
                                     "out", true, {}}),
    [](const ::testing::TestParamInfo<LimitedExtract>& param) { return std::string(param.param.name); });

// A signal that ends the process, while a large file is being written:
// what the run made goes, the rest stays, and the signal ends the process
// as it would have.
class InterruptedExtract : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedExtract, LeavesNothingOfTheRun) {
    TempTree tree;
    tree.dir("SRC/SUB");
    const int big = ::open(tree.path("SRC/AAAA.BIG").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(big, 0);
    ASSERT_EQ(::ftruncate(big, 48 << 20), 0);
    ::close(big);
    tree.file("SRC/SUB/B.TXT", "b");
    const ChildResult built =
        run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("card.img")});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    // The signal comes as the large file's data begin to be written; a
    // machine fast enough to write it all before the signal comes is given
    // another try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        tree.dir("out");
        tree.file("out/OLD.TXT", "old");
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, tree.path("out").c_str(), IN_CREATE), 0);
        SpawnedChild child(built_program("cardimg"), {"extract", tree.path("card.img"), tree.path("out")}, {});
        pollfd created{watch, POLLIN, 0};
        ASSERT_EQ(poll(&created, 1, 30'000), 1) << child.err_so_far();
        child.send(GetParam());
        ::close(watch);
        const ChildResult result = child.wait();
        if (result.exited && result.exit_code == 0) {
            std::filesystem::remove_all(tree.path("out"));
            continue;
        }
        ASSERT_FALSE(result.exited) << result.exit_code << " " << result.err;
        EXPECT_EQ(result.signal, GetParam());
        EXPECT_EQ(everything_below(tree.path("out")), (std::map<std::string, std::string>{{"OLD.TXT", "old"}}));
        return;
    }
    GTEST_SKIP() << "every extract was done before the signal came";
}

INSTANTIATE_TEST_SUITE_P(Cardimg, InterruptedExtract, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& test_info) { return std::string(sigabbrev_np(test_info.param)); });

}  // namespace
}  // namespace talverin::testing
