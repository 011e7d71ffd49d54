// Host files read through their DOS paths.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/host_files.h"

namespace talverin::testing {
namespace {

namespace fs = std::filesystem;

// Reads real files through HostFiles, in a temporary directory made before each test and removed
// after it. The lambda given to files_ turns a DOS path into a host path there, or into nothing
// when the drive is not C: or the name does not exist. The tests take handles from open_existing
// through seek, read and close, and check the DOS error numbers that failures give.
class HostFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/talverin-files-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "abc.txt") << "abc";
        std::ofstream(dir_ / "locked.txt") << "read only";
        fs::permissions(dir_ / "locked.txt", fs::perms::owner_read | fs::perms::group_read);
        fs::create_directory(dir_ / "sub");
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
        mkfifo((dir_ / "fifo").c_str(), 0600);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // DOS paths here are the host names behind "C:\".
    HostFiles files_{[this](std::string_view dos) -> std::optional<std::string> {
        if (dos.substr(0, 3) != "C:\\") return std::nullopt;
        const fs::path host = dir_ / std::string(dos.substr(3));
        if (!fs::exists(host)) return std::nullopt;
        return host.string();
    }};
    // Declared after files_, which is fine because the lambda captures this and looks at dir_ only
    // when a path is resolved, after SetUp has filled it.
    fs::path dir_;
};

TEST_F(HostFilesTest, OpensMeasuresRewindsAndReads) {
    const auto opened = files_.open_existing("C:\\abc.txt", OpenMode::READ_ONLY);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(files_.seek(opened.value, 0, SeekOrigin::END).value, 3u);
    // Measuring left the position at 3, the end; without going back the read would return nothing.
    EXPECT_EQ(files_.seek(opened.value, 0, SeekOrigin::START).value, 0u);
    std::uint8_t buffer[8] = {};
    const auto got = files_.read(opened.value, buffer, 8);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value, 3);  // short at the end of the file, as DOS reads are
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    EXPECT_EQ(files_.close(opened.value), DOS_OK);
    // The first close gives the handle up, so the same number is refused the second time.
    EXPECT_EQ(files_.close(opened.value), DOS_INVALID_HANDLE);
}

TEST_F(HostFilesTest, ReadOnlyFileIsOpenedForReading) {
    const auto opened = files_.open_existing("C:\\locked.txt", OpenMode::READ_ONLY);
    EXPECT_TRUE(opened.ok());
}

TEST_F(HostFilesTest, FailuresCarryDosErrorNumbers) {
    struct Case {
        const char* path;
        OpenMode mode;
        DosError error;
    };
    const Case cases[] = {
        {"C:\\missing.txt", OpenMode::READ_ONLY, DOS_FILE_NOT_FOUND},
        {"D:\\abc.txt", OpenMode::READ_ONLY, DOS_FILE_NOT_FOUND},
        {"C:\\sub", OpenMode::READ_ONLY, DOS_ACCESS_DENIED},
        {"C:\\fifo", OpenMode::READ_ONLY, DOS_ACCESS_DENIED},  // and it does not hang
        {"C:\\abc.txt", OpenMode::READ_WRITE, DOS_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files_.open_existing(c.path, c.mode).error, c.error) << c.path;
    }
    std::uint8_t byte;
    EXPECT_EQ(files_.read(42, &byte, 1).error, DOS_INVALID_HANDLE);
    // 0 did not come from open_existing, so it is refused even though a host process normally has
    // standard input there.
    EXPECT_EQ(files_.seek(0, 0, SeekOrigin::END).error, DOS_INVALID_HANDLE);
}

TEST_F(HostFilesTest, ErrnoMapping) {
    EXPECT_EQ(HostFiles::dos_error_of(ENOENT, 99), 2);
    EXPECT_EQ(HostFiles::dos_error_of(ENOTDIR, 99), 3);
    EXPECT_EQ(HostFiles::dos_error_of(EMFILE, 99), 4);
    EXPECT_EQ(HostFiles::dos_error_of(ENFILE, 99), 4);
    EXPECT_EQ(HostFiles::dos_error_of(EACCES, 99), 5);
    EXPECT_EQ(HostFiles::dos_error_of(EPERM, 99), 5);
    EXPECT_EQ(HostFiles::dos_error_of(EBADF, 99), 6);
    // EIO has no DOS number of its own here, so the second argument comes back; the lines above
    // show that a mapped errno ignores it.
    EXPECT_EQ(HostFiles::dos_error_of(EIO, 99), 99);
}

}  // namespace
}  // namespace talverin::testing
