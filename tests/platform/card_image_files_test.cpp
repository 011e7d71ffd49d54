// A card image's files, served by card path from where they lie in the
// image, and refused once the image is no longer the one that was checked:
// longer, shorter, or rewritten at the same length.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/linux/card_image_files.h"
#include "platform_hosted/temp_tree.h"

namespace talverin::testing {
namespace {

// "\A" is 5 bytes at 2 of a 10-byte image, "\E" 0 bytes at 10.
struct ImageOnDisk {
    explicit ImageOnDisk(const TempTree& tree) : path(tree.path("card.img")) {
        tree.file("card.img", "0123456789");
        // Gives the image a fixed modification time before it is examined, so a later stamp can
        // either match it exactly or differ by a known second.
        tree.stamp("card.img", 1'000'000'000);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // This snapshot of size and time is what later reads are held against, so it must be taken
        // before a test changes the file.
        struct stat checked {};
        ::fstat(fd, &checked);
        // Each entry is an offset and a length. `\E` starts right at the image's end, which is
        // valid because it has no bytes.
        files = std::make_unique<CardImageFiles>(
            fd, checked,
            CardImageFiles::Table{{"\\A", {2, 5}}, {"\\E", {10, 0}}});
    }
    std::string path;
    std::unique_ptr<CardImageFiles> files;
};

TEST(CardImageFiles, AFileIsItsBytesOfTheImage) {
    TempTree tree;
    ImageOnDisk image(tree);
    const auto opened = image.files->open_existing("\\A", OpenMode::READ_ONLY);
    ASSERT_TRUE(opened.ok());
    // Positions are relative to the card file: its end is 5, not 7 as it would be within the
    // image.
    EXPECT_EQ(image.files->seek(opened.value, 0, SeekOrigin::END).value, 5u);
    // The seek to the end moved the position, so without this step the first read would return
    // nothing.
    EXPECT_EQ(image.files->seek(opened.value, 0, SeekOrigin::START).value, 0u);
    std::uint8_t bytes[8] = {};
    const auto first = image.files->read(opened.value, bytes, 3);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value, 3u);
    // The rest of the file, and not a byte of what follows it in the image.
    const auto rest = image.files->read(opened.value, bytes + 3, 5);
    // Five bytes are asked for but 5 - 3 = 2 are left. The image itself goes on with "789", so the
    // limit comes from the table's length.
    EXPECT_EQ(rest.value, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "23456");
    EXPECT_EQ(image.files->close(opened.value), DOS_OK);

    const auto empty = image.files->open_existing("\\E", OpenMode::READ_ONLY);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(image.files->seek(empty.value, 0, SeekOrigin::END).value, 0u);
    // Reading at the end gives a count of zero.
    EXPECT_EQ(image.files->read(empty.value, bytes, 1).value, 0u);
}

TEST(CardImageFiles, WhatTheImageDoesNotHoldIsNotFoundAndNothingIsWritten) {
    TempTree tree;
    ImageOnDisk image(tree);
    EXPECT_EQ(image.files->open_existing("\\B", OpenMode::READ_ONLY).error, DOS_FILE_NOT_FOUND);
    // Card paths are matched with their case, so `\a` does not find `\A`.
    EXPECT_EQ(image.files->open_existing("\\a", OpenMode::READ_ONLY).error, DOS_FILE_NOT_FOUND);
    // The path exists, so it is the mode that is refused here and not the name.
    EXPECT_EQ(image.files->open_existing("\\A", OpenMode::READ_WRITE).error, DOS_ACCESS_DENIED);
    // No file was opened in this test, so 5 is not a handle in use.
    EXPECT_EQ(image.files->close(5), DOS_INVALID_HANDLE);
}

struct ChangeCase {
    const char* name;
    std::function<void(const TempTree&)> change;
    const char* reason;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedImage : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedImage, ItsNextReadFails) {
    TempTree tree;
    ImageOnDisk image(tree);
    const auto opened = image.files->open_existing("\\A", OpenMode::READ_ONLY);
    std::uint8_t bytes[5] = {};
    // A good read first shows that the handle worked, so the failure below comes from the change.
    // It also leaves 4 of the 5 bytes, which is what the next read asks for.
    ASSERT_TRUE(image.files->read(opened.value, bytes, 1).ok());
    GetParam().change(tree);
    const auto read = image.files->read(opened.value, bytes, 4);
    EXPECT_EQ(read.error, DOS_READ_FAULT);
    ASSERT_TRUE(image.files->last_failure().has_value());
    // The DOS error code is the same for each kind of change; only this text tells them apart.
    EXPECT_EQ(*image.files->last_failure(), GetParam().reason);
}

const ChangeCase CHANGE_CASES[] = {
    {"Longer",
     [](const TempTree& tree) {
         // The temporary stream closes at the end of this statement, so the byte is on disk before
         // the stamp. Stamping first would let the write move the time again; with the time put
         // back, only the size, 10 against 11, gives the change away.
         std::ofstream(tree.path("card.img"), std::ios::app) << "x";
         tree.stamp("card.img", 1'000'000'000);
     },
     "the file changed while it was sent (10 bytes when it was checked, 11 now); nothing more of it is sent"},
    {"Shorter", [](const TempTree& tree) { truncate(tree.path("card.img").c_str(), 4); },
     "the file changed while it was sent (10 bytes when it was checked, 4 now); nothing more of it is sent"},
    {"RewrittenAtItsLength",
     [](const TempTree& tree) {
         // Opening for both input and output keeps the old contents from being truncated, so the
         // ten new digits replace the old ones in place and the size stays 10.
         std::ofstream(tree.path("card.img"), std::ios::in | std::ios::out) << "9876543210";
         // One second later than the checked time. With the size unchanged, the time has to reveal
         // the rewrite, and a fixed stamp keeps that independent of the clock.
         tree.stamp("card.img", 1'000'000'001);
     },
     "the file changed while it was sent (10 bytes when it was checked); nothing more of it is sent"},
};

INSTANTIATE_TEST_SUITE_P(Changes, ChangedImage, ::testing::ValuesIn(CHANGE_CASES),
                         [](const ::testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace talverin::testing
