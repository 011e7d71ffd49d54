#include "card_files/image_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "card_files/unique_fd.h"
#include "text/shown_bytes.h"

namespace talverin::cardimg {
namespace {

// What a pipe is read in at first (a buffer of kept bytes doubles from
// there), and what the rest of it is counted in.
constexpr std::size_t PIPE_CHUNK = std::size_t{1} << 16;
// A whole regular file is read in pieces of this size.
constexpr std::size_t FILE_PIECE = std::size_t{1} << 20;


std::string system_error(const std::string& path, const char* doing, int error_number) {
    return path + ": " + doing + std::strerror(error_number);
}

// `pipes` false: only a regular file is taken, and the line says so.
std::string refused_kind(const std::string& path, mode_t mode, bool pipes) {
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "an unknown kind of file";
    return path + ": refused: " + kind + (pipes ? ", not a regular file or a pipe" : ", not a regular file");
}


// Reads until `count` bytes are in or the input ends; none on an error.
std::optional<std::size_t> read_up_to(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t now = ::read(fd, into + got, count - got);
        if (now < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (now == 0) break;
        got += static_cast<std::size_t>(now);
    }
    return got;
}

std::optional<ImageHead> read_regular(int fd, const std::string& path, off_t size, std::size_t keep,
                                      std::string& error) {
    if (static_cast<std::uint64_t>(size) > MAX_IMAGE_SIZE) {
        error = too_large_error(path, std::to_string(size) + " bytes, more");
        return std::nullopt;
    }
    // The image is the file as long as it was when opened: bytes appended
    // meanwhile are not read, and one that shrinks meanwhile ends where the
    // reading of the kept bytes ended (behind them a shrinking goes unseen).
    const auto file_size = static_cast<std::size_t>(size);
    ImageHead image;
    image.bytes.resize(std::min(file_size, keep));
    const auto got = read_up_to(fd, image.bytes.data(), image.bytes.size());
    if (!got) {
        error = system_error(path, "read error: ", errno);
        return std::nullopt;
    }
    image.file_size = *got < image.bytes.size() ? *got : file_size;
    image.bytes.resize(*got);
    return image;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }


// The file read to its end, and known to have stood still meanwhile: as
// long as it was when opened, no byte behind that, and neither its length
// nor its modification time moved.
std::optional<Bytes> read_whole_regular(int fd, const std::string& path, const struct stat& opened,
                                        const PieceRead& piece_read, std::string& error) {
    if (static_cast<std::uint64_t>(opened.st_size) > MAX_IMAGE_SIZE) {
        error = too_large_error(path, std::to_string(opened.st_size) + " bytes, more");
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(opened.st_size);
    Bytes bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t want = std::min(FILE_PIECE, size - done);
        const auto got = read_up_to(fd, bytes.data() + done, want);
        if (!got) {
            error = system_error(path, "read error: ", errno);
            return std::nullopt;
        }
        done += *got;
        if (piece_read) piece_read(done);
        if (*got < want) break;
    }
    std::uint8_t past_the_end = 0;
    const auto beyond = read_up_to(fd, &past_the_end, 1);
    if (!beyond) {
        error = system_error(path, "read error: ", errno);
        return std::nullopt;
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
        error = system_error(path, "", errno);
        return std::nullopt;
    }
    if (done < size || *beyond != 0 || after.st_size != opened.st_size ||
        !same_time(after.st_mtim, opened.st_mtim)) {
        error = changed_while_read_error(path, opened.st_size, static_cast<std::uint64_t>(after.st_size));
        return std::nullopt;
    }
    return bytes;
}

std::optional<ImageHead> read_pipe(int fd, const std::string& path, std::size_t keep, std::string& error) {
    if (!wait_for_pipe_data(fd, path, error)) return std::nullopt;
    // A pipe cannot be measured, only read to its end; one byte past the
    // bound is enough to know it is too long.
    constexpr std::size_t LIMIT = MAX_IMAGE_SIZE + 1;
    const std::size_t kept_limit = std::min(keep, LIMIT);
    ImageHead image;
    std::size_t got = 0;
    bool ended = false;
    while (!ended && got < kept_limit) {
        const std::size_t want = std::min(kept_limit, std::max(got * 2, PIPE_CHUNK));
        image.bytes.resize(want);
        const auto now = read_up_to(fd, image.bytes.data() + got, want - got);
        if (!now) {
            error = system_error(path, "read error: ", errno);
            return std::nullopt;
        }
        got += *now;
        ended = got < want;
    }
    image.bytes.resize(got);
    // Behind the kept bytes, the rest is counted, not kept.
    Bytes scratch;
    while (!ended && got < LIMIT) {
        const std::size_t want = std::min(PIPE_CHUNK, LIMIT - got);
        scratch.resize(want);
        const auto now = read_up_to(fd, scratch.data(), want);
        if (!now) {
            error = system_error(path, "read error: ", errno);
            return std::nullopt;
        }
        got += *now;
        ended = *now < want;
    }
    if (!ended) {
        error = too_large_error(path, "the pipe gives more");
        return std::nullopt;
    }
    image.file_size = got;
    return image;
}

// Opens `path`, refuses what is no image file, and keeps the first `keep`
// bytes of what it reads.
std::optional<ImageHead> read_image(const std::string& path, std::size_t keep, std::string& error) {
    struct stat opened {};
    const std::string name = image_name(path);
    UniqueFd file(open_image_file(path, name, opened, error));
    if (file.get() < 0) return std::nullopt;
    if (read_where_data_lie(file.get(), opened)) return read_regular(file.get(), name, opened.st_size, keep, error);
    return read_pipe(file.get(), name, keep, error);
}

}  // namespace

// `more` is "N bytes, more" or "the pipe gives more".
std::string too_large_error(const std::string& name, const std::string& more) {
    return name + ": refused: " + more + " than the " + std::to_string(MAX_IMAGE_SIZE) +
           " bytes a card image can take";
}

std::string changed_while_read_error(const std::string& name, off_t when_opened, std::uint64_t now) {
    std::string error = name + ": the file changed while it was read (" + std::to_string(when_opened) +
                        " bytes when it was opened";
    if (now != static_cast<std::uint64_t>(when_opened)) error += ", " + std::to_string(now) + " by the end";
    return error + "); read it again once nothing writes to it";
}

bool wait_for_pipe_data(int fd, const std::string& name, std::string& error) {
    // The open did not wait for a writer; the reads do wait for the data.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error = system_error(name, "", errno);
        return false;
    }
    // A FIFO that no writer has opened yet reads as ended. Linux reports no
    // hang-up on it until a writer has come, so poll waits for the writer
    // (or returns at once for a pipe whose writer has already gone).
    pollfd wait_for_writer{fd, POLLIN, 0};
    while (::poll(&wait_for_writer, 1, -1) < 0) {
        if (errno != EINTR) {
            error = system_error(name, "", errno);
            return false;
        }
    }
    return true;
}

int open_image_file(const std::string& path, const std::string& name, struct stat& opened, std::string& error,
                    bool pipes) {
    const bool standard_input = path == STANDARD_INPUT;
    // Non-blocking for the open only, so the open itself never waits: not
    // for a FIFO's writer (that wait comes once the kind is known), not for
    // a device's line. Never a controlling terminal, never inherited.
    // Standard input is read through a copy of it, closed at the end.
    const int fd = standard_input ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                  : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int open_error = errno;
        // A socket cannot be opened at all; say what it is.
        struct stat named {};
        if (!standard_input && open_error == ENXIO && ::stat(path.c_str(), &named) == 0 &&
            S_ISSOCK(named.st_mode)) {
            error = refused_kind(name, named.st_mode, pipes);
        } else {
            error = system_error(name, "", open_error);
        }
        return -1;
    }
    // What was opened, not what the path names by now.
    if (::fstat(fd, &opened) != 0) {
        error = system_error(name, "", errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(opened.st_mode) && !S_ISFIFO(opened.st_mode)) {
        error = refused_kind(name, opened.st_mode, pipes);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool read_where_data_lie(int fd, const struct stat& opened) {
    return S_ISREG(opened.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0;
}

std::string image_name(const std::string& path) {
    return path == STANDARD_INPUT ? "standard input" : shown_bytes(path);
}

std::optional<Bytes> read_image_file(const std::string& path, std::string& error, const PieceRead& piece_read) {
    struct stat opened {};
    const std::string name = image_name(path);
    UniqueFd file(open_image_file(path, name, opened, error));
    if (file.get() < 0) return std::nullopt;
    if (read_where_data_lie(file.get(), opened)) return read_whole_regular(file.get(), name, opened, piece_read, error);
    auto image = read_pipe(file.get(), name, MAX_IMAGE_SIZE, error);
    if (!image) return std::nullopt;
    return std::move(image->bytes);
}

std::optional<ImageHead> read_image_head(const std::string& path, std::string& error) {
    return read_image(path, IMAGE_HEAD_SIZE, error);
}

std::optional<OpenImage> open_image_to_read_on(const std::string& path, const std::string& name, std::string& error) {
    OpenImage image;
    image.fd = UniqueFd(open_image_file(path, name, image.opened, error, false));
    if (!image.fd.valid()) return std::nullopt;
    if (!S_ISREG(image.opened.st_mode)) {
        error = name + ": refused: a pipe, not a regular file: the files' data are read where they lie in "
                       "the image, as they are sent";
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(image.opened.st_size) > MAX_IMAGE_SIZE) {
        error = too_large_error(name, std::to_string(image.opened.st_size) + " bytes, more");
        return std::nullopt;
    }
    const auto file_size = static_cast<std::size_t>(image.opened.st_size);
    image.head.file_size = file_size;
    image.head.bytes.resize(std::min(file_size, IMAGE_HEAD_SIZE));
    std::size_t got = 0;
    while (got < image.head.bytes.size()) {
        const ssize_t now = ::pread(image.fd.get(), image.head.bytes.data() + got, image.head.bytes.size() - got,
                                    static_cast<off_t>(got));
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) {
            error = system_error(name, "read error: ", errno);
            return std::nullopt;
        }
        if (now == 0) break;
        got += static_cast<std::size_t>(now);
    }
    struct stat after {};
    if (::fstat(image.fd.get(), &after) != 0) {
        error = system_error(name, "", errno);
        return std::nullopt;
    }
    if (got < image.head.bytes.size() || after.st_size != image.opened.st_size ||
        !same_time(after.st_mtim, image.opened.st_mtim)) {
        error = changed_while_read_error(name, image.opened.st_size, static_cast<std::uint64_t>(after.st_size));
        return std::nullopt;
    }
    return image;
}

}  // namespace talverin::cardimg
