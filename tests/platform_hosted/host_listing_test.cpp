#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/search_masks.h"
#include "platform/linux/host_dos_tree.h"
#include "platform/linux/host_tree_listing.h"
#include "platform_hosted/temp_tree.h"

namespace talverin::testing {
namespace {

using Lines = std::vector<std::string>;

// The five bits add up to 0x37, so neither hidden entries nor directories are held back by the
// mask.
constexpr std::uint8_t EVERYTHING = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_ARCHIVE;

std::string hex(std::uint8_t value) {
    // Two digits and the terminator: a byte prints as "ff" at most, so three characters are
    // enough.
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

// "<name> <attribute>" for every match of the listing.
Lines list(DirectoryListing& listing, const std::string& pattern, std::uint8_t mask) {
    Lines lines;
    for (auto match = listing.find_first(pattern.c_str(), mask); match; match = listing.find_next()) {
        lines.push_back(std::string(match->name.data()) + " " + hex(match->attribute));
    }
    return lines;
}

// Long, lower-case, dotted, spaced, colliding and hidden names.
const char* const NAMES[] = {"readme.md",     "README",  "readme", "archive.tar.gz", "longname1.txt",
                             "longname2.txt", "a+b.c",   ".hidden", "x y.txt"};
// populate() tells directories from files by comparing names, so a name added here must be added
// there too, or it becomes a file.
const char* const DIRS[] = {"My Documents", ".git"};

// Creates the same entries in either order, so two directories can show that neither aliases nor
// listing order depend on which entry was made first.
void populate(const TempTree& tree, const std::string& dir, bool reversed) {
    tree.dir(dir);
    std::vector<std::string> made(std::begin(NAMES), std::end(NAMES));
    made.insert(made.end(), std::begin(DIRS), std::end(DIRS));
    if (reversed) std::reverse(made.begin(), made.end());
    for (const std::string& name : made) {
        const bool is_dir = name == "My Documents" || name == ".git";
        if (is_dir) {
            tree.dir(dir + "/" + name);
        } else {
            // The file's contents are its own host name, which lets a test that opened it through
            // an alias tell which file it reached.
            tree.file(dir + "/" + name, name);
        }
    }
}

struct ListingCase {
    const char* pattern;
    std::uint8_t mask;
    Lines expected;
};

TEST(HostListing, AliasesOrderAndSelection) {
    TempTree tree;
    populate(tree, "A", false);
    populate(tree, "B", true);
    HostDosTree dos({HostDrive{'L', tree.root(), ""}});
    HostTreeListing listing(dos);

    // The order is that of the host names by byte value, not of the aliases: ".git", ".hidden",
    // "My Documents", "README", "a+b.c" and so on. "README" fits DOS as it is and keeps its name,
    // so "readme" has to become README~1. FILE_SEARCH_MASK lets hidden files through but no
    // directories; DIR_SEARCH_MASK lets directories through but nothing hidden, so GIT~1 and
    // HIDDEN~1 both drop out, while plain files still match.
    const ListingCase cases[] = {
        {"*.*", EVERYTHING,
         {". 10", ".. 10", "GIT~1 12", "HIDDEN~1 22", "MYDOCU~1 10", "README 20", "A_B~1.C 20", "ARCHIV~1.GZ 20",
          "LONGNA~1.TXT 20", "LONGNA~2.TXT 20", "README~1 20", "README.MD 20", "XY~1.TXT 20"}},
        // The scan's two listings.
        {"*.*", FILE_SEARCH_MASK,
         {"HIDDEN~1 22", "README 20", "A_B~1.C 20", "ARCHIV~1.GZ 20", "LONGNA~1.TXT 20", "LONGNA~2.TXT 20",
          "README~1 20", "README.MD 20", "XY~1.TXT 20"}},
        {"*.*", DIR_SEARCH_MASK,
         {". 10", ".. 10", "MYDOCU~1 10", "README 20", "A_B~1.C 20", "ARCHIV~1.GZ 20", "LONGNA~1.TXT 20",
          "LONGNA~2.TXT 20", "README~1 20", "README.MD 20", "XY~1.TXT 20"}},
        // DOS wildcards on the aliases: "*" alone takes names without an
        // extension.
        {"*", EVERYTHING, {". 10", ".. 10", "GIT~1 12", "HIDDEN~1 22", "MYDOCU~1 10", "README 20", "README~1 20"}},
        {"*.TXT", EVERYTHING, {"LONGNA~1.TXT 20", "LONGNA~2.TXT 20", "XY~1.TXT 20"}},
        {"readme.*", EVERYTHING, {"README 20", "README.MD 20"}},
        {"LONGNA~?.*", EVERYTHING, {"LONGNA~1.TXT 20", "LONGNA~2.TXT 20"}},
        // Without wildcards: the one entry named, by alias in any case, else
        // by its host name.
        {"readme~1", EVERYTHING, {"README~1 20"}},
        {"My Documents", EVERYTHING, {"MYDOCU~1 10"}},
        {"archive.tar.gz", EVERYTHING, {"ARCHIV~1.GZ 20"}},
        {"..", DIR_SEARCH_MASK, {".. 10"}},
        {"NOTHERE", EVERYTHING, {}},
    };
    // A was filled forwards and B backwards, yet one expected list serves both.
    for (const char* dir : {"A", "B"}) {
        for (const ListingCase& c : cases) {
            const std::string pattern = std::string("L:\\") + dir + "\\" + c.pattern;
            EXPECT_EQ(list(listing, pattern, c.mask), c.expected) << pattern << " mask " << hex(c.mask);
        }
    }
    // A drive root lists no "." or "..", and both separators work.
    EXPECT_EQ(list(listing, "L:/*.*", EVERYTHING), (Lines{"A 10", "B 10"}));
}

TEST(HostListing, NamesTheListingReturnedOpenAgain) {
    TempTree tree;
    populate(tree, "A", false);
    HostDosTree dos({HostDrive{'L', tree.root(), ""}});
    HostTreeListing listing(dos);
    int files = 0;
    // This mask leaves directories out, so each match is something an ifstream can read.
    for (auto match = listing.find_first("L:\\A\\*.*", FILE_SEARCH_MASK); match; match = listing.find_next()) {
        // The drive and directory are in lower case with forward slashes, unlike the search
        // pattern, so this also checks that neither matters.
        const auto host = dos.host_path_of_dos_path(std::string("l:/a/") + match->name.data());
        ASSERT_TRUE(host) << match->name.data();
        std::ifstream in(*host, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Every file holds its own host name.
        EXPECT_EQ(*host, tree.path("A/" + contents)) << match->name.data();
        ++files;
    }
    // One for each entry in NAMES; without this count, a listing that returned nothing would pass.
    EXPECT_EQ(files, 9);
    // The path goes into one aliased directory and back out, and the result holds no "..".
    EXPECT_EQ(dos.host_path_of_dos_path("L:\\A\\MYDOCU~1\\..\\GIT~1"), tree.path("A/.git"));
    EXPECT_EQ(dos.host_path_of_dos_path("L:\\A\\NOTHERE"), std::nullopt);
}

// A file added between the scan and the opening of the files must not take
// over an alias the scan already recorded.
TEST(HostListing, AliasesStayWithTheirEntriesForTheRun) {
    TempTree tree;
    tree.file("longname2.txt", "second");
    HostDosTree dos({HostDrive{'L', tree.root(), ""}});
    HostTreeListing listing(dos);
    // This first listing fixes the alias: longname2.txt is alone and gets LONGNA~1.TXT.
    EXPECT_EQ(list(listing, "L:\\*.*", FILE_SEARCH_MASK), (Lines{"LONGNA~1.TXT 20"}));
    tree.file("longname1.txt", "first");
    // longname1.txt sorts first, so its line comes first, but it has to take the next free number.
    // Handing out aliases afresh would swap the two, and a path recorded earlier would open the
    // wrong file.
    EXPECT_EQ(list(listing, "L:\\*.*", FILE_SEARCH_MASK), (Lines{"LONGNA~2.TXT 20", "LONGNA~1.TXT 20"}));
    EXPECT_EQ(dos.host_path_of_dos_path("L:\\LONGNA~1.TXT"), tree.path("longname2.txt"));
    EXPECT_EQ(dos.host_path_of_dos_path("L:\\LONGNA~2.TXT"), tree.path("longname1.txt"));
}

struct KindCase {
    const char* name;
    std::string (*make)(const TempTree& tree);  // returns the listed name it expects, or ""
    const char* expected;                       // "<attribute> <size>[ too large]", or "" when not listed
};

std::string listed(DirectoryListing& listing, const std::string& pattern) {
    // The pattern names one entry without wildcards, so the first match is the whole answer.
    auto match = listing.find_first(pattern.c_str(), EVERYTHING);
    if (!match) return "";
    return hex(match->attribute) + " " + std::to_string(match->size) + (match->size_too_large ? " too large" : "");
}

TEST(HostListing, KindsOfHostEntries) {
    TempTree tree;
    // The link cases below point at these two, and their expected attributes and sizes are those
    // of the targets: 5 bytes for LINK.TXT, a directory for LINKDIR.
    tree.file("TARGET.TXT", "12345");
    tree.dir("TDIR");
    const KindCase cases[] = {
        {"PLAIN.TXT", [](const TempTree& t) { t.file("PLAIN.TXT", "abc"); return std::string(); }, "20 3"},
        {"RO.TXT",
         [](const TempTree& t) {
             t.file("RO.TXT", "abcd");
             // Taking away write permission adds the read-only bit: 0x20 | 0x01 gives 21.
             chmod(t.path("RO.TXT").c_str(), 0444);
             return std::string();
         },
         "21 4"},
        {"LINK.TXT",
         [](const TempTree& t) {
             symlink(t.path("TARGET.TXT").c_str(), t.path("LINK.TXT").c_str());
             return std::string();
         },
         "20 5"},
        {"LINKDIR",
         [](const TempTree& t) {
             symlink(t.path("TDIR").c_str(), t.path("LINKDIR").c_str());
             return std::string();
         },
         "10 0"},
        {"DANGLING",
         [](const TempTree& t) {
             symlink(t.path("NOWHERE").c_str(), t.path("DANGLING").c_str());
             return std::string();
         },
         ""},
        {"FIFO",
         [](const TempTree& t) {
             mkfifo(t.path("FIFO").c_str(), 0644);
             return std::string();
         },
         ""},
        {"BIG.DAT",
         [](const TempTree& t) {
             t.file("BIG.DAT");
             // Sets the length without writing any data. 0x100000000 is one more than 32 bits can
             // hold, so the size is given as 0 with the flag set.
             truncate(t.path("BIG.DAT").c_str(), 0x100000000LL);
             return std::string();
         },
         "20 0 too large"},
        {"NEARBIG.DAT",
         [](const TempTree& t) {
             t.file("NEARBIG.DAT");
             // One byte less is the largest size that still fits, 4294967295, and must not raise
             // the flag.
             truncate(t.path("NEARBIG.DAT").c_str(), 0xFFFFFFFFLL);
             return std::string();
         },
         "20 4294967295"},
    };
    // Built before any case is staged, so the listing has to notice entries that appear later.
    HostDosTree dos({HostDrive{'L', tree.root(), ""}});
    HostTreeListing listing(dos);
    for (const KindCase& c : cases) {
        c.make(tree);
        EXPECT_EQ(listed(listing, std::string("L:\\") + c.name), c.expected) << c.name;
    }
}

TEST(HostListing, ModificationTimesInLocalTimeClampedToTheDosRange) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char* what;
        // The last case needs more than 32 bits; where long is narrower, the braces refuse to
        // compile rather than cut it short.
        long mtime;
        std::uint16_t time;
        std::uint16_t date;
    };
    // DOS time is hour << 11 | minute << 5 | second / 2, so 04:05:06 is 0x2000 + 0xA0 + 3 =
    // 0x20A3. The date is (year - 1980) << 9 | month << 5 | day, so 2001-02-03 is 0x2A00 + 0x40 +
    // 3 = 0x2A43. The ends of the range are 1980-01-01 00:00:00 and 2107-12-31 23:59:58, and one
    // second past the start rounds down to it.
    const Case cases[] = {
        {"2001-02-03 04:05:06", 981173106, 0x20A3, 0x2A43},
        {"1979-12-31 23:59:59, before the range", 315532799, 0x0000, 0x0021},
        {"1980-01-01 00:00:01", 315532801, 0x0000, 0x0021},
        {"2200-01-01, past the range", 7258118400, 0xBF7D, 0xFF9F},
    };
    TempTree tree;
    HostDosTree dos({HostDrive{'L', tree.root(), ""}});
    HostTreeListing listing(dos);
    for (const Case& c : cases) {
        tree.file("F");
        // Must follow file(), because writing the file sets its modification time to now.
        tree.stamp("F", c.mtime);
        const auto match = listing.find_first("L:\\F", EVERYTHING);
        ASSERT_TRUE(match) << c.what;
        EXPECT_EQ(match->time, c.time) << c.what;
        EXPECT_EQ(match->date, c.date) << c.what;
    }
    // The zone is the host's: one hour east moves the hour field.
    setenv("TZ", "CET-1", 1);
    // In a POSIX zone string the sign counts westwards, so "CET-1" is one hour ahead of UTC:
    // 04:05:06 becomes 05:05:06, and 0x20A3 becomes 0x28A3.
    tzset();
    tree.stamp("F", 981173106);
    EXPECT_EQ(listing.find_first("L:\\F", EVERYTHING)->time, 0x28A3);
}

// Runs `body` without root's privileges (which read any directory) in a
// child process and returns what it printed.
std::string unprivileged(const std::function<std::string()>& body) {
    if (geteuid() != 0) return body();
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        std::string out = "setuid failed";
        // The group goes first, since a process that has given up root's user ID may no longer
        // change its group.
        if (setgid(65534) == 0 && setuid(65534) == 0) out = body();
        const ssize_t written = write(pipe_ends[1], out.data(), out.size());
        // Ends the child here, so it never returns into the test, where its copy of the TempTree
        // would delete the parent's tree, and it flushes no buffers copied from the parent.
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    // The parent's own write end must be closed, or the read loop would never see the end of the
    // pipe.
    close(pipe_ends[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    // Waits only after the pipe is drained; a child with more output than the pipe holds would
    // otherwise block while the parent waited for it.
    waitpid(child, &status, 0);
    return out;
}

TEST(HostListing, UnreadableDirectoryListsNothing) {
    TempTree tree;
    tree.dir("LOCKED");
    tree.file("LOCKED/IN.TXT", "x");
    chmod(tree.path("LOCKED").c_str(), 0000);
    // The tree view is built inside the body, so the directories are read with the child's rights.
    // Results come back as text because a failed expectation in the child would not reach the
    // parent.
    const std::string seen = unprivileged([&] {
        HostDosTree dos({HostDrive{'L', tree.root(), ""}});
        HostTreeListing listing(dos);
        std::string out;
        for (const std::string& line : list(listing, "L:\\*.*", EVERYTHING)) out += line + ";";
        out += "|";
        for (const std::string& line : list(listing, "L:\\LOCKED\\*.*", EVERYTHING)) out += line + ";";
        return out;
    });
    // The locked directory still shows up in its parent, but its own listing, after the bar, lacks
    // even "." and "..".
    EXPECT_EQ(seen, "LOCKED 10;|");
}

}  // namespace
}  // namespace talverin::testing
