// The virtual PC's disk and files where they are bounded: a path deeper
// than a DOS path can be names nothing (its components are not cut short
// into another path), and the open files take at most DOS's 20 handles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual_disk.h"
#include "platform/virtual/virtual_files.h"

namespace talverin::testing {
namespace {

// "C:\SRC", `dots` times "\.", then "\*.*".
std::string dotted_pattern(int dots) {
    std::string pattern = "C:\\SRC";
    for (int i = 0; i < dots; ++i) pattern += "\\.";
    pattern += "\\*.*";
    return pattern;
}

TEST(VirtualDisk, APathDeeperThanADosPathNamesNothing) {
    struct DepthCase {
        int dots;
        bool lists;
    };
    // SRC, 62 dots and *.* make 64 components, the most a path keeps.
    const DepthCase cases[] = {{1, true}, {62, true}, {63, false}, {80, false}};
    for (const DepthCase& c : cases) {
        VirtualDisk disk;
        disk.drive('C').add_dir("SRC").add_file("A.TXT", 3);
        const std::string pattern = dotted_pattern(c.dots);
        std::vector<std::string> names;
        for (auto match = disk.find_first(pattern.c_str(), 0); match; match = disk.find_next()) {
            names.emplace_back(match->name.data());
        }
        if (c.lists) {
            EXPECT_EQ(names, (std::vector<std::string>{"A.TXT"})) << c.dots;
            EXPECT_EQ(disk.find_error(), DOS_NO_MORE_FILES) << c.dots;
        } else {
            EXPECT_TRUE(names.empty()) << c.dots;
            EXPECT_EQ(disk.find_error(), DOS_PATH_NOT_FOUND) << c.dots;
        }
    }
}

TEST(VirtualFiles, TwentyFilesOpenAtOnceAndAClosedHandleIsFreeAgain) {
    VirtualDisk disk;
    disk.drive('C').add_file("A.TXT", 3);
    VirtualFiles files(disk);
    std::vector<FileHandle> handles;
    for (int i = 0; i < 20; ++i) {
        const auto opened = files.open_existing("C:\\A.TXT", OpenMode::READ_ONLY);
        ASSERT_TRUE(opened.ok()) << i;
        handles.push_back(opened.value);
    }
    EXPECT_EQ(files.open_existing("C:\\A.TXT", OpenMode::READ_ONLY).error, DOS_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(files.close(handles[7]), DOS_OK);
    const auto again = files.open_existing("C:\\A.TXT", OpenMode::READ_ONLY);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value, handles[7]);
    EXPECT_EQ(files.open_now, 20u);
}

}  // namespace
}  // namespace talverin::testing
