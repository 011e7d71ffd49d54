// What cardimg reads as an image file: regular files up to the largest card
// image (16 + 32 + 32,768 + 64 MiB = 67,141,680 bytes) and pipes; what it
// refuses, and that it refuses without reading or allocating past that.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "cardimg/card_fixtures.h"
#include "card_files/image_file.h"
#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

ChildResult cardimg(const std::vector<std::string>& args) { return run_child(built_program("cardimg"), args); }

// --- Regular files: refused by their size alone ---------------------------

struct SizeCase {
    const char* name;
    off_t size;
    const char* refusal;  // nullptr: read whole
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class CardimgFileSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CardimgFileSize, OnlyAFileLargerThanTheLargestImageIsRefused) {
    TempTree tree;
    const std::string path = tree.path("card.img");
    // Sparse: a huge file costs the test nothing, and cardimg nothing unless it reads it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, GetParam().size), 0) << std::strerror(errno);
    ::close(fd);

    const ChildResult result = cardimg({"list", path});
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    if (GetParam().refusal != nullptr) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "cardimg: " + path + ": refused: " + GetParam().refusal +
                                  ", more than the 67141680 bytes a card image can take\n");
    } else {
        // All zero, it is no sound image, but it is read to its end.
        EXPECT_NE(result.out.find(", file " + std::to_string(GetParam().size) + " bytes\n"), std::string::npos)
            << result.out << result.err;
        EXPECT_EQ(result.err.find("refused"), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, CardimgFileSize,
    ::testing::Values(SizeCase{"ExactlyTheLargestImage", 67141680, nullptr},
                      SizeCase{"OneByteMore", 67141681, "67141681 bytes"},
                      SizeCase{"SixGiB", off_t{6} << 30, "6442450944 bytes"}),
    [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

// --- A long regular file: the table from its head, the data by its length ---

// Received header (totals only); the root holds D at 48 and ends at 80; D's
// sub-table: link 96, `files` empty files F0000... from 128 on, the last of
// them holding `last_size` bytes, terminator. 1,021 files end the table at
// 32,816, the last byte the largest table area can take, so data_start is
// 32,816; 1,022 would run past the area.
Bytes table_filling_the_area(std::size_t files, std::uint32_t last_size) {
    const std::size_t table_end = 128 + 32 * files + 16;
    Bytes head(table_end, 0);
    put_le16(head, 34, static_cast<std::uint16_t>(table_end));
    put_le32(head, 36, static_cast<std::uint32_t>(table_end) + last_size);
    put_text(head, 48, "D          ");
    put(head, 59, {0x10, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00});
    put_le32(head, 66, 96);
    put_le32(head, 70, static_cast<std::uint32_t>(table_end - 96));
    put(head, 96, {0x01, 0x30});
    for (std::size_t i = 0; i < files; ++i) {
        const std::size_t at = 128 + 32 * i;
        const std::string digits = std::to_string(10000 + i).substr(1);
        put_text(head, at, "F" + digits + "      ");
        put(head, at + 11, {0x20, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00});
        put_le32(head, at + 18, static_cast<std::uint32_t>(table_end));
    }
    put_le32(head, 128 + 32 * (files - 1) + 22, last_size);
    return head;
}

struct LongFileCase {
    const char* name;
    std::size_t files;
    off_t length;  // the file's, sparse behind the table
    int check_exit;
    const char* check_out;
    int list_exit;
    const char* listed;  // lines list prints, nullptr: none to look for
};

void PrintTo(const LongFileCase& c, std::ostream* os) { *os << c.name; }

class CardimgLongFile : public ::testing::TestWithParam<LongFileCase> {};

TEST_P(CardimgLongFile, IsCheckedAndListedFromItsTableAndItsLength) {
    TempTree tree;
    const std::string path = tree.path("card.img");
    // 64 MiB - 1 in F1020: image_end 67,141,679.
    const Bytes head = table_filling_the_area(GetParam().files, 67108863);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, GetParam().length), 0) << std::strerror(errno);
    ::close(fd);

    const ChildResult check = cardimg({"check", path});
    ASSERT_TRUE(check.exited) << "signal " << check.signal;
    EXPECT_EQ(check.exit_code, GetParam().check_exit) << check.err;
    EXPECT_EQ(check.out, GetParam().check_out);

    const ChildResult list = cardimg({"list", path});
    ASSERT_TRUE(list.exited) << "signal " << list.signal;
    EXPECT_EQ(list.exit_code, GetParam().list_exit) << list.err;
    EXPECT_NE(list.out.find(", file " + std::to_string(GetParam().length) + " bytes\n"), std::string::npos)
        << list.out.substr(0, 300);
    if (GetParam().listed != nullptr) {
        EXPECT_NE(list.out.find(GetParam().listed), std::string::npos) << list.out.substr(0, 300);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, CardimgLongFile,
    ::testing::Values(
        LongFileCase{"LastFileEndsAtTheFileEnd", 1021, 67141679, 0, "", 0,
                     "     32816   67108863  1980-01-01 00:00:00  ....A    F1020\n"
                     "1021 files, 67108863 bytes; 1 directory\n"},
        LongFileCase{"LastFileEndsOneBytePastIt", 1021, 67141678, 1,
                     "file-beyond-end at 32790 \\D\\F1020: its data end at 67141679, the file ends at 67141678\n"
                     "truncated at 67141678 header: the file ends at 67141678, before image_end 67141679\n",
                     0, "     32816   67108863  1980-01-01 00:00:00  ....A    F1020\n"},
        LongFileCase{"OneByteBehindTheImage", 1021, 67141680, 1,
                     "trailing-bytes at 67141679 header: 1 bytes follow image_end\n", 0, nullptr},
        // Cut by the area, not by the file's end, however long the file.
        LongFileCase{"TableRunsPastItsArea", 1022, 67141680, 1,
                     "table-too-long at 32800 table: an entry of \\D would lie beyond the 32768 bytes a table may "
                     "take\n",
                     1, nullptr}),
    [](const ::testing::TestParamInfo<LongFileCase>& param) { return std::string(param.param.name); });

// --- Neither a regular file nor a pipe --------------------------------------

struct KindCase {
    const char* name;
    std::string (*make)(const TempTree& tree);
    const char* kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

std::string dev_zero(const TempTree&) { return "/dev/zero"; }
std::string a_directory(const TempTree& tree) { return tree.root(); }
std::string a_socket(const TempTree& tree) {
    const std::string path = tree.path("card.sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
    return path;
}

class CardimgFileKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(CardimgFileKind, IsRefusedByName) {
    TempTree tree;
    const std::string path = GetParam().make(tree);
    const ChildResult result = cardimg({"check", path});
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "cardimg: " + path + ": refused: " + GetParam().kind + ", not a regular file or a pipe\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, CardimgFileKind,
    ::testing::Values(KindCase{"DevZero", dev_zero, "a character device"},
                      KindCase{"Directory", a_directory, "a directory"},
                      KindCase{"Socket", a_socket, "a socket"}),
    [](const ::testing::TestParamInfo<KindCase>& param) { return std::string(param.param.name); });

// --- Pipes -------------------------------------------------------------------

enum class PipeKind { NAMED_FIFO, SHELL_PIPE };  // mkfifo, or what <(...) hands over as /dev/fd/N
enum class Feed { WORKED_EXAMPLE, ZEROS_FOREVER };

void write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

// A child process that writes `feed` into a pipe of `kind` until the feed
// ends or no reader is left, then reports how many bytes the pipe took.
class PipeWriter {
public:
    PipeWriter(PipeKind kind, Feed feed, const TempTree& tree) {
        const Bytes image = feed == Feed::WORKED_EXAMPLE ? worked_example_card() : Bytes{};
        if (::pipe2(report_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        int ends[2] = {-1, -1};
        if (kind == PipeKind::NAMED_FIFO) {
            path_ = tree.path("card.fifo");
            if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        } else {
            // The read end is left open across exec, for cardimg to reopen.
            if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            ::fcntl(ends[0], F_SETFD, 0);
            read_end_ = ends[0];
            path_ = "/dev/fd/" + std::to_string(ends[0]);
        }
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_IGN);
            ::close(report_[0]);
            int out = ends[1];
            if (kind == PipeKind::NAMED_FIFO) {
                // Opens only once cardimg has the FIFO open: cardimg meets
                // a FIFO that has no writer yet.
                const timespec pause{0, 1000000};
                while ((out = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
                    ::nanosleep(&pause, nullptr);
                }
                if (out < 0) ::_exit(1);
                ::fcntl(out, F_SETFL, 0);
            } else {
                ::close(ends[0]);
            }
            std::uint64_t taken = 0;
            if (feed == Feed::WORKED_EXAMPLE) {
                write_all(out, image.data(), image.size());
                taken = image.size();
            } else {
                static const std::uint8_t zeros[1 << 16] = {};
                for (;;) {
                    const ssize_t put = ::write(out, zeros, sizeof zeros);
                    if (put < 0 && errno == EINTR) continue;
                    if (put <= 0) break;
                    taken += static_cast<std::uint64_t>(put);
                }
            }
            ::close(out);
            write_all(report_[1], &taken, sizeof taken);
            ::_exit(0);
        }
        ::close(report_[1]);
        if (ends[1] >= 0) ::close(ends[1]);
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;
    ~PipeWriter() { finish(); }

    const std::string& path() const { return path_; }

    // Once the reader is done: the bytes the pipe took, none when the
    // writer never got to the end of its feed.
    std::optional<std::uint64_t> finish() {
        if (pid_ <= 0) return taken_;
        if (read_end_ >= 0) ::close(read_end_);
        pollfd report{report_[0], POLLIN, 0};
        std::uint64_t taken = 0;
        // A guard against a writer left waiting for a reader, not a timing.
        if (::poll(&report, 1, 20000) == 1 && ::read(report_[0], &taken, sizeof taken) == sizeof taken) {
            taken_ = taken;
        }
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(report_[0]);
        pid_ = 0;
        return taken_;
    }

private:
    std::string path_;
    int report_[2] = {-1, -1};
    int read_end_ = -1;
    pid_t pid_ = 0;
    std::optional<std::uint64_t> taken_;
};

struct PipeCase {
    const char* name;
    PipeKind kind;
    Feed feed;
    bool extract;  // else list: extract keeps all it reads, list only the head
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class CardimgPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(CardimgPipe, IsReadUpToTheLargestImage) {
    TempTree tree;
    PipeWriter writer(GetParam().kind, GetParam().feed, tree);
    const std::string out = tree.path("out");
    const ChildResult result =
        cardimg(GetParam().extract ? std::vector<std::string>{"extract", writer.path(), out}
                                   : std::vector<std::string>{"list", writer.path()});
    const std::optional<std::uint64_t> taken = writer.finish();
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_FALSE(result.timed_out);
    if (GetParam().feed == Feed::WORKED_EXAMPLE) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        if (GetParam().extract) {
            EXPECT_EQ(result.out, "3 files, 1 directory written to " + out + "\n");
            struct stat c_dat {};
            ASSERT_EQ(::stat((out + "/SUB/C.DAT").c_str(), &c_dat), 0) << std::strerror(errno);
            EXPECT_EQ(c_dat.st_size, 70000);
        } else {
            EXPECT_NE(result.out.find("data_start 240, image_end 70345, file 70345 bytes\n"), std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("       345      70000  1999-12-31 23:59:58  ....A    C.DAT\n"),
                      std::string::npos)
                << result.out;
        }
        EXPECT_EQ(taken, std::optional<std::uint64_t>(70345));
    } else {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "cardimg: " + writer.path() +
                                  ": refused: the pipe gives more than the 67141680 bytes a card image can take\n");
        // What cardimg read, one byte past the bound, plus at most what the
        // pipe itself holds.
        ASSERT_TRUE(taken.has_value());
        EXPECT_GE(*taken, 67141681u);
        EXPECT_LE(*taken, 67141681u + (1u << 20));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, CardimgPipe,
    ::testing::Values(PipeCase{"FifoWithAnImage", PipeKind::NAMED_FIFO, Feed::WORKED_EXAMPLE, false},
                      PipeCase{"FifoWithoutEnd", PipeKind::NAMED_FIFO, Feed::ZEROS_FOREVER, false},
                      PipeCase{"ShellPipeWithAnImage", PipeKind::SHELL_PIPE, Feed::WORKED_EXAMPLE, false},
                      PipeCase{"ShellPipeWithoutEnd", PipeKind::SHELL_PIPE, Feed::ZEROS_FOREVER, false},
                      PipeCase{"ShellPipeWithAnImageExtracted", PipeKind::SHELL_PIPE, Feed::WORKED_EXAMPLE, true},
                      PipeCase{"FifoWithoutEndExtracted", PipeKind::NAMED_FIFO, Feed::ZEROS_FOREVER, true}),
    [](const ::testing::TestParamInfo<PipeCase>& param) { return std::string(param.param.name); });

// --- A regular file that changes while it is read -------------------------

struct ChangeCase {
    const char* name;
    // Done once `bytes_read` bytes of the 3 MiB file are in.
    std::size_t when;
    std::function<void(int fd)> change;
    const char* refusal;  // behind "PATH: "; nullptr: read whole
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class CardimgChangingFile : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CardimgChangingFile, IsRefusedOnceItMoved) {
    constexpr std::size_t SIZE = std::size_t{3} << 20;
    TempTree tree;
    const std::string path = tree.path("card.img");
    tree.file("card.img", std::string(SIZE, 'x'));
    // A time long past, so that a write meanwhile moves it whatever the
    // clock's grain.
    tree.stamp("card.img", 946'684'800);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    const auto image = talverin::cardimg::read_image_file(path, error, [&](std::size_t bytes_read) {
        if (bytes_read == GetParam().when) GetParam().change(fd);
    });
    ::close(fd);
    if (GetParam().refusal == nullptr) {
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->size(), SIZE);
    } else {
        EXPECT_FALSE(image);
        EXPECT_EQ(error, path + ": " + GetParam().refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, CardimgChangingFile,
    ::testing::Values(
        ChangeCase{"Untouched", 1 << 20, [](int) {}, nullptr},
        ChangeCase{"EmptiedAfterItsFirstMebibyte", 1 << 20, [](int fd) { ASSERT_EQ(::ftruncate(fd, 0), 0); },
                   "the file changed while it was read (3145728 bytes when it was opened, 0 by the end); read it "
                   "again once nothing writes to it"},
        ChangeCase{"CutShortAndWrittenBackToItsLength", 1 << 20,
                   [](int fd) {
                       ASSERT_EQ(::ftruncate(fd, 1000), 0);
                       ASSERT_EQ(::ftruncate(fd, 3 << 20), 0);
                   },
                   "the file changed while it was read (3145728 bytes when it was opened); read it again once "
                   "nothing writes to it"},
        ChangeCase{"GrownOnceItsLengthWasRead", 3 << 20,
                   [](int fd) { ASSERT_EQ(::pwrite(fd, "y", 1, 3 << 20), 1); },
                   "the file changed while it was read (3145728 bytes when it was opened, 3145729 by the end); "
                   "read it again once nothing writes to it"},
        ChangeCase{"WrittenInPlace", 2 << 20, [](int fd) { ASSERT_EQ(::pwrite(fd, "y", 1, 0), 1); },
                   "the file changed while it was read (3145728 bytes when it was opened); read it again once "
                   "nothing writes to it"}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
