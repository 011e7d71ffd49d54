#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/scan_run.h"

namespace talverin::testing {
namespace {

using Lines = std::vector<std::string>;

// Files and directories interleaved; hidden and system files are taken,
// hidden and system directories (and what they hold) are not; a volume
// label is never listed; a subdirectory with an extension is walked under
// its whole name.
TEST(TreeScan, TakesFilesFirstAndSkipsHiddenAndSystemDirectories) {
    VirtualRun run;
    VirtualNode& root = run.pc.disk.drive('C');
    root.add_file("CARD", 0, ATTR_VOLUME_LABEL);
    root.add_dir("DATA.OLD").add_file("IN.OLD", 7);
    root.add_file("F1", 1);
    root.add_dir("HIDDEN", ATTR_HIDDEN).add_file("SECRET", 9);
    root.add_file("F2", 2, ATTR_ARCHIVE | ATTR_HIDDEN);
    root.add_dir("SYSDIR", ATTR_SYSTEM).add_file("SYS", 9);
    root.add_file("F3", 3, ATTR_SYSTEM | ATTR_READ_ONLY);
    root.add_dir("LAST").add_file("L", 4);

    // An empty source path lists the root of the current drive.
    const ScanOutcome outcome = scan_tree(run, "");
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.table, (Lines{
                                 "32 F1 20 0 1",
                                 "64 F2 22 0 2",
                                 "96 F3 05 0 3",
                                 "128 DATA.OLD 10 224 80",
                                 "160 LAST 10 304 80",
                                 "192 end",
                                 "208 link 144",
                                 "240 IN.OLD 20 0 7",
                                 "272 end",
                                 "288 link 176",
                                 "320 L 20 0 4",
                                 "352 end",
                             }));
    EXPECT_EQ(run.pc.disk.patterns.front(), "\\*.*");
}

// Three levels with siblings at each; empty subdirectories first and last
// in a table, and a directory that holds only empty subdirectories.
TEST(TreeScan, WritesSubTablesInDepthFirstPreOrder) {
    VirtualRun run;
    VirtualNode& src = run.pc.disk.drive('C').add_dir("SRC");
    src.add_dir("E1");
    VirtualNode& a = src.add_dir("A");
    VirtualNode& a1 = a.add_dir("A1");
    a1.add_file("X.DAT", 10);
    a1.add_dir("DEEP").add_file("Y", 1);
    a.add_dir("A2").add_file("Z", 2);
    a.add_file("FA", 3);
    src.add_file("F.TXT", 4);
    VirtualNode& c = src.add_dir("C");
    c.add_dir("C1");
    c.add_dir("C2");
    src.add_dir("E2");

    const ScanOutcome outcome = scan_tree(run, "C:\\SRC");
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.table, (Lines{
                                 "32 F.TXT 20 0 4",
                                 "64 E1 10 224 0",
                                 "96 A 10 224 144",
                                 "128 C 10 640 112",
                                 "160 E2 10 752 0",
                                 "192 end",
                                 "208 link 112",
                                 "240 FA 20 0 3",
                                 "272 A1 10 368 112",
                                 "304 A2 10 560 80",
                                 "336 end",
                                 "352 link 288",
                                 "384 X.DAT 20 0 10",
                                 "416 DEEP 10 480 80",
                                 "448 end",
                                 "464 link 432",
                                 "496 Y 20 0 1",
                                 "528 end",
                                 "544 link 320",
                                 "576 Z 20 0 2",
                                 "608 end",
                                 "624 link 144",
                                 "656 C1 10 752 0",
                                 "688 C2 10 752 0",
                                 "720 end",
                             }));
}

// The only subdirectory of a directory is empty; so is the only entry of
// the source directory.
TEST(TreeScan, OnlySubdirectoryEmpty) {
    VirtualRun run;
    VirtualNode& src = run.pc.disk.drive('C').add_dir("SRC");
    src.add_dir("ONLY").add_dir("EMPTY");
    const ScanOutcome outcome = scan_tree(run, "C:\\SRC");
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.table, (Lines{"32 ONLY 10 96 80", "64 end", "80 link 48", "112 EMPTY 10 176 0", "144 end"}));
}

// A directory that lists something to the probe and nothing to the scan
// gets no sub-table of a lone link entry: it becomes an empty subdirectory
// and the next sub-table takes its place.
TEST(TreeScan, DirectoryEmptiedAfterTheProbeIsEmpty) {
    VirtualRun run;
    VirtualNode& src = run.pc.disk.drive('C').add_dir("SRC");
    src.add_file("G", 1);
    VirtualNode& vanishing = src.add_dir("D");
    vanishing.add_file("F", 1);
    vanishing.listings_before_empty = 1;
    src.add_dir("D2").add_file("H", 1);

    const ScanOutcome outcome = scan_tree(run, "C:\\SRC");
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.table, (Lines{
                                 "32 G 20 0 1",
                                 "64 D 10 160 0",
                                 "96 D2 10 160 80",
                                 "128 end",
                                 "144 link 112",
                                 "176 H 20 0 1",
                                 "208 end",
                             }));
}

struct ListingFailureCase {
    const char* what;
    std::function<void(VirtualNode& src)> stage;
    const char* console;  // empty: the tree goes through
    const char* notice;
};

// A directory that vanished since it was found is empty; one that is there
// but cannot be listed stops the run before any unit, whichever listing of
// it (the source's scan, a probe, a later sibling's probe) fails.
TEST(TreeScan, DirectoryThatCannotBeListedStopsTheRunOneThatVanishedIsEmpty) {
    const ListingFailureCase cases[] = {
        {"a subdirectory gone since it was found",
         [](VirtualNode& src) { src.add_dir("LOCKED").listing_error = DOS_PATH_NOT_FOUND; }, "", ""},
        {"a subdirectory without access",
         [](VirtualNode& src) { src.add_dir("LOCKED").listing_error = DOS_ACCESS_DENIED; },
         "\a\n\rCannot read directory: C:\\SRC\\LOCKED",
         "talverin: cannot read directory C:\\SRC\\LOCKED: access denied (DOS error 5)\n"},
        {"a later sibling that cannot be read",
         [](VirtualNode& src) {
             src.add_dir("A").add_file("IN", 1);
             src.add_dir("B").listing_error = DOS_READ_FAULT;
         },
         "\a\n\rCannot read directory: C:\\SRC\\B",
         "talverin: cannot read directory C:\\SRC\\B: read fault (DOS error 30)\n"},
        {"a directory two levels down",
         [](VirtualNode& src) { src.add_dir("A").add_dir("B").listing_error = DOS_GENERAL_FAILURE; },
         "\a\n\rCannot read directory: C:\\SRC\\A\\B",
         "talverin: cannot read directory C:\\SRC\\A\\B: general failure (DOS error 31)\n"},
        {"the source directory", [](VirtualNode& src) { src.listing_error = DOS_ACCESS_DENIED; },
         "\a\n\rCannot read directory: C:\\SRC",
         "talverin: cannot read directory C:\\SRC: access denied (DOS error 5)\n"},
    };
    for (const ListingFailureCase& c : cases) {
        VirtualRun run;
        VirtualNode& src = run.pc.disk.drive('C').add_dir("SRC");
        src.add_file("F", 1);
        c.stage(src);
        const ScanOutcome outcome = scan_tree(run, "C:\\SRC");
        const std::string expected = c.console;
        EXPECT_EQ(outcome.code, expected.empty() ? 0 : 255) << c.what;
        EXPECT_EQ(run.console(), expected) << c.what;
        EXPECT_EQ(run.pc.notices.lines(), c.notice) << c.what;
        if (expected.empty()) {
            EXPECT_EQ(outcome.table, (Lines{"32 F 20 0 1", "64 LOCKED 10 128 0", "96 end"}));
        }
    }
}

struct RefusalCase {
    const char* what;
    std::function<void(VirtualNode& root)> stage;
    const char* source;
    const char* console;  // empty: the tree goes through
};

void files(VirtualNode& dir, int count) {
    for (int i = 0; i < count; ++i) {
        std::string name = "F";
        name += std::to_string(i);
        dir.add_file(name, 1);
    }
}

// A chain of directories, each name giving a 13-byte component.
VirtualNode& chain(VirtualNode& from, int levels) {
    VirtualNode* dir = &from;
    for (int i = 1; i <= levels; ++i) dir = &dir->add_dir("DIR0000" + std::to_string(i) + ".EXT");
    return *dir;
}

// "SRC", "\SRC", "C:SRC" and "C:\SRC" name the same directory with paths of
// 3 to 6 characters, so each limit can be met on both sides.
TEST(TreeScan, RefusesTreesThatDoNotFitBeforeAnyUnit) {
    const RefusalCase cases[] = {
        {"1,023 entries in one directory", [](VirtualNode& root) { files(root.add_dir("SRC"), 1023); }, "C:\\SRC", ""},
        {"1,024 entries in one directory", [](VirtualNode& root) { files(root.add_dir("SRC"), 1024); }, "C:\\SRC",
         "\a\n\rToo many entries for the card directory!"},
        {"a sub-table ending at the end of the area",
         [](VirtualNode& root) { files(root.add_dir("SRC").add_dir("SUB"), 1021); }, "C:\\SRC", ""},
        {"a sub-table one entry past the area",
         [](VirtualNode& root) { files(root.add_dir("SRC").add_dir("SUB"), 1022); }, "C:\\SRC",
         "\a\n\rToo many entries for the card directory!"},
        {"a directory path of 62 characters",
         [](VirtualNode& root) { chain(root.add_dir("SRC"), 4).add_dir("ABCDEF").add_file("A", 1); }, "SRC", ""},
        {"a directory path of 63 characters",
         [](VirtualNode& root) { chain(root.add_dir("SRC"), 4).add_dir("ABCDEF").add_file("A", 1); }, "\\SRC",
         "\a\n\rPath too long: \\SRC\\DIR00001.EXT\\DIR00002.EXT\\DIR00003.EXT\\DIR00004.EXT\\ABCDEF"},
        {"a file path of 64 characters",
         [](VirtualNode& root) { chain(root.add_dir("SRC"), 3).add_dir("ABCDEFGH").add_file("FILE0001.TXT", 1); },
         "SRC", ""},
        {"a file path of 65 characters",
         [](VirtualNode& root) { chain(root.add_dir("SRC"), 3).add_dir("ABCDEFGH").add_file("FILE0001.TXT", 1); },
         "\\SRC", "\a\n\rPath too long: \\SRC\\DIR00001.EXT\\DIR00002.EXT\\DIR00003.EXT\\ABCDEFGH\\FILE0001.TXT"},
        {"a source path of 62 characters", [](VirtualNode& root) { chain(root, 4).add_dir("ABCDEFG").add_file("A", 1); },
         "C:\\DIR00001.EXT\\DIR00002.EXT\\DIR00003.EXT\\DIR00004.EXT\\ABCDEFG", ""},
        {"a file of 4 GiB less one byte", [](VirtualNode& root) { root.add_dir("SRC").add_file("BIG.DAT", 0xFFFFFFFFULL); },
         "C:\\SRC", ""},
        {"a file of 4 GiB", [](VirtualNode& root) { root.add_dir("SRC").add_file("BIG.DAT", 0x100000000ULL); },
         "C:\\SRC", "\a\n\rFile too large: C:\\SRC\\BIG.DAT"},
        {"an empty source directory", [](VirtualNode& root) { root.add_dir("SRC"); }, "C:\\SRC",
         "\a\n\rNo files to transfer!"},
        {"a source directory of hidden directories",
         [](VirtualNode& root) { root.add_dir("SRC").add_dir("GIT", ATTR_HIDDEN).add_file("HEAD", 1); }, "C:\\SRC",
         "\a\n\rNo files to transfer!"},
        {"a source path naming a file", [](VirtualNode& root) { root.add_file("A.TXT", 1); }, "C:\\A.TXT",
         "\a\n\rNo files to transfer!"},
        {"a source directory of empty directories", [](VirtualNode& root) { root.add_dir("SRC").add_dir("E"); },
         "C:\\SRC", ""},
    };
    for (const RefusalCase& c : cases) {
        VirtualRun run;
        c.stage(run.pc.disk.drive('C'));
        const ScanOutcome outcome = scan_tree(run, c.source);
        const std::string expected = c.console;
        EXPECT_EQ(outcome.code, expected.empty() ? 0 : 255) << c.what;
        EXPECT_EQ(run.console(), expected) << c.what;
    }
}

// A table that runs out says beside the console how far the scan got, the
// most the table holds and the directory it ran out in.
TEST(TreeScan, ATableThatRunsOutNamesTheCountTheLimitAndTheDirectory) {
    struct Case {
        const char* what;
        std::function<void(VirtualNode& root)> stage;
        const char* source;
        const char* notice;
    };
    const char* const LIMIT =
        "; it holds at most 1023, fewer when the tree has subdirectories, whose tables take room of their own\n";
    const Case cases[] = {
        {"a directory of 1,024 files", [](VirtualNode& root) { files(root.add_dir("SRC"), 1024); }, "C:\\SRC",
         "talverin: the card directory was full after 1023 entries, in C:\\SRC"},
        {"a subdirectory's files", [](VirtualNode& root) { files(root.add_dir("SRC").add_dir("SUB"), 1022); },
         "C:\\SRC", "talverin: the card directory was full after 1022 entries, in C:\\SRC\\SUB"},
        // The link of a sub-table that does not fit.
        {"a subdirectory's link",
         [](VirtualNode& root) {
             VirtualNode& src = root.add_dir("SRC");
             files(src, 1022);
             src.add_dir("SUB").add_file("A", 1);
         },
         "C:\\SRC", "talverin: the card directory was full after 1023 entries, in C:\\SRC\\SUB"},
        // The root of the current drive, which an empty path lists.
        {"the root", [](VirtualNode& root) { files(root, 1024); }, "",
         "talverin: the card directory was full after 1023 entries, in \\"},
    };
    for (const Case& c : cases) {
        VirtualRun run;
        c.stage(run.pc.disk.drive('C'));
        const ScanOutcome outcome = scan_tree(run, c.source);
        EXPECT_EQ(outcome.code, 255) << c.what;
        EXPECT_EQ(run.console(), "\a\n\rToo many entries for the card directory!") << c.what;
        EXPECT_EQ(run.pc.notices.lines(), std::string(c.notice) + LIMIT) << c.what;
    }
}

// The prompt takes up to 65 characters; a source path that leaves no room
// for its own search pattern is refused by its text alone.
TEST(TreeScan, RefusesASourcePathWithoutRoomForItsPattern) {
    VirtualRun run;
    const std::string source = "C:\\" + std::string(60, 'A');
    const ScanOutcome outcome = scan_tree(run, source);
    EXPECT_EQ(outcome.code, 255);
    EXPECT_EQ(run.console(), "\a\n\rPath too long: " + source);
    EXPECT_TRUE(run.pc.disk.patterns.empty());
}

// A path counted from a root carries every directory above the tree: the
// user is told that a relative one is shorter. A relative one gets no hint.
TEST(TreeScan, PathTooLongFromARootHintsAtARelativePath) {
    const std::string hint =
        "talverin: hint: a DOS path holds at most 64 characters, and this one is counted from the root; run "
        "talverin in a directory nearer the tree and name the source by a relative path, which is shorter\n";
    struct Case {
        const char* source;
        std::string notices;
    };
    for (const Case& c : {Case{"\\SRC", hint}, Case{"C:\\SRC", hint}, Case{"SRC", ""}}) {
        VirtualRun run;
        chain(run.pc.disk.drive('C').add_dir("SRC"), 4).add_dir("ABCDEFGH").add_file("A", 1);
        const ScanOutcome outcome = scan_tree(run, c.source);
        EXPECT_EQ(outcome.code, 255) << c.source;
        EXPECT_TRUE(run.console().starts_with("\a\n\rPath too long: " + std::string(c.source))) << c.source;
        EXPECT_EQ(run.pc.notices.lines(), c.notices) << c.source;
    }
}

}  // namespace
}  // namespace talverin::testing
