#include "card_files/image_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "card_files/image_file.h"

namespace talverin::cardimg {
namespace {

// What the rest of a pipe is counted in once nothing more of it is wanted.
constexpr std::size_t DRAIN_PIECE = std::size_t{1} << 16;
// How often a wait for a pipe's data looks whether it should give way.
constexpr int GIVE_WAY_EVERY_MS = 50;

std::string read_error(const std::string& name, int error_number) {
    return name + ": read error: " + std::strerror(error_number);
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::unique_ptr<ImageReader> ImageReader::open(const std::string& path, std::string& error) {
    struct stat opened {};
    const std::string name = image_name(path);
    UniqueFd fd(open_image_file(path, name, opened, error));
    if (!fd.valid()) return nullptr;
    const bool regular = read_where_data_lie(fd.get(), opened);
    if (regular && static_cast<std::uint64_t>(opened.st_size) > MAX_IMAGE_SIZE) {
        error = too_large_error(name, std::to_string(opened.st_size) + " bytes, more");
        return nullptr;
    }
    if (!regular && !wait_for_pipe_data(fd.get(), name, error)) return nullptr;
    std::unique_ptr<ImageReader> reader(new ImageReader(std::move(fd), name, opened, regular));
    if (!reader->read_head(error)) return nullptr;
    return reader;
}

bool ImageReader::read_head(std::string& error) {
    if (regular_) {
        head_.resize(std::min(size(), IMAGE_HEAD_SIZE));
        return read_file_at(0, head_.data(), head_.size(), error).has_value();
    }
    head_.resize(IMAGE_HEAD_SIZE);
    std::size_t got = 0;
    while (got < head_.size() && !ended_) {
        const auto now = read_pipe(head_.data() + got, head_.size() - got, error);
        if (!now) return false;
        got += *now;
    }
    head_.resize(got);
    return true;
}

std::optional<std::size_t> ImageReader::known_size() const {
    if (regular_ || ended_) return size();
    return std::nullopt;
}

std::size_t ImageReader::size() const {
    return regular_ ? static_cast<std::size_t>(opened_.st_size) : static_cast<std::size_t>(position_);
}

std::optional<std::size_t> ImageReader::read_file_at(std::uint64_t offset, std::uint8_t* into, std::size_t count,
                                                     std::string& error) const {
    // The image is the file as long as it was when opened: what is
    // appended meanwhile is not read, and finish() sees it.
    if (offset >= size()) return 0;
    count = std::min<std::size_t>(count, size() - static_cast<std::size_t>(offset));
    std::size_t done = 0;
    while (done < count) {
        const ssize_t now = ::pread(fd_.get(), into + done, count - done, static_cast<off_t>(offset + done));
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) {
            error = read_error(name_, errno);
            return std::nullopt;
        }
        if (now == 0) {
            struct stat after {};
            const std::uint64_t length = ::fstat(fd_.get(), &after) == 0 ? static_cast<std::uint64_t>(after.st_size)
                                                                          : offset + done;
            error = changed_while_read_error(name_, opened_.st_size, length);
            return std::nullopt;
        }
        done += static_cast<std::size_t>(now);
    }
    return done;
}

std::optional<std::size_t> ImageReader::read_pipe(std::uint8_t* into, std::size_t count, std::string& error) {
    // A pipe that failed once is not read on: what is left of it is no
    // image's.
    if (!failure_.empty()) {
        error = failure_;
        return std::nullopt;
    }
    for (;;) {
        if (stop_) {
            pollfd ready{fd_.get(), POLLIN, 0};
            const int polled = ::poll(&ready, 1, GIVE_WAY_EVERY_MS);
            if (polled < 0 && errno != EINTR) {
                error = failure_ = read_error(name_, errno);
                return std::nullopt;
            }
            if (polled <= 0) {
                if (stop_()) {
                    error = name_ + ": reading stopped";
                    return std::nullopt;
                }
                continue;
            }
        }
        const ssize_t now = ::read(fd_.get(), into, count);
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) {
            error = failure_ = read_error(name_, errno);
            return std::nullopt;
        }
        if (now == 0) {
            ended_ = true;
            return 0;
        }
        position_ += static_cast<std::uint64_t>(now);
        // One byte past the bound is enough to know it is too long.
        if (position_ > MAX_IMAGE_SIZE) {
            error = failure_ = too_large_error(name_, "the pipe gives more");
            return std::nullopt;
        }
        return static_cast<std::size_t>(now);
    }
}

std::optional<std::size_t> ImageReader::read_at(std::uint64_t offset, std::uint8_t* into, std::size_t count,
                                                std::string& error) {
    if (regular_) return read_file_at(offset, into, count, error);
    if (count == 0) return 0;
    // The head is kept: what lies in it can be read again, in any order.
    std::size_t done = 0;
    if (offset < head_.size()) {
        done = std::min<std::size_t>(count, head_.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, head_.data() + offset, done);
    }
    const std::uint64_t at = offset + done;
    if (done == count || ended_) return done;
    if (at < position_) {
        error = name_ + ": the files' data are wanted out of the order they lie in, which a pipe cannot give";
        return std::nullopt;
    }
    // What lies before `at` is read and dropped, in the caller's buffer.
    while (!ended_ && position_ < at) {
        const auto skipped = read_pipe(into + done, static_cast<std::size_t>(std::min<std::uint64_t>(count - done, at - position_)), error);
        if (!skipped) return std::nullopt;
    }
    while (!ended_ && done < count) {
        const auto now = read_pipe(into + done, count - done, error);
        if (!now) return std::nullopt;
        done += *now;
    }
    return done;
}

bool ImageReader::finish(std::string& error) {
    if (!regular_) {
        if (ended_) return true;
        const auto scratch = std::make_unique<std::uint8_t[]>(DRAIN_PIECE);
        while (!ended_) {
            if (!read_pipe(scratch.get(), DRAIN_PIECE, error)) return false;
        }
        return true;
    }
    // As long as it was when opened, no byte behind that, and neither its
    // length nor its modification time moved.
    std::uint8_t past_the_end = 0;
    ssize_t beyond = 0;
    do {
        beyond = ::pread(fd_.get(), &past_the_end, 1, opened_.st_size);
    } while (beyond < 0 && errno == EINTR);
    if (beyond < 0) {
        error = read_error(name_, errno);
        return false;
    }
    struct stat after {};
    if (::fstat(fd_.get(), &after) != 0) {
        error = name_ + ": " + std::strerror(errno);
        return false;
    }
    if (beyond != 0 || after.st_size != opened_.st_size || !same_time(after.st_mtim, opened_.st_mtim)) {
        error = changed_while_read_error(name_, opened_.st_size, static_cast<std::uint64_t>(after.st_size));
        return false;
    }
    return true;
}

}  // namespace talverin::cardimg
