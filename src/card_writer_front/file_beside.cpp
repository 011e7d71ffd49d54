#include "card_writer_front/file_beside.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "card_writer_front/whole_write.h"

namespace talverin {
namespace {

constexpr int NAME_TRIES = 100;
constexpr char NAME_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t SUFFIX = 6;

// `pattern` with its last six letters made up anew.
std::string candidate_of(const std::string& pattern) {
    std::array<std::uint8_t, SUFFIX> random{};
    if (getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size())) {
        static std::uint32_t counter = 0;
        const std::uint32_t mixed = static_cast<std::uint32_t>(getpid()) * 2654435761u + ++counter;
        for (std::size_t i = 0; i < SUFFIX; ++i) random[i] = static_cast<std::uint8_t>(mixed >> (i * 5));
    }
    std::string name = pattern;
    const std::size_t letters = sizeof NAME_LETTERS - 1;
    for (std::size_t i = 0; i < SUFFIX; ++i) name[name.size() - SUFFIX + i] = NAME_LETTERS[random[i] % letters];
    return name;
}

}  // namespace

FileBeside::FileBeside(std::string dir, std::string hidden_name)
    : dir_(std::move(dir)), hidden_name_(std::move(hidden_name)) {}

FileBeside::~FileBeside() {
    discard();
}

bool FileBeside::create() {
    const std::string where = dir_.empty() ? std::string(".") : dir_;
    fd_ = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return fd_ >= 0 || make_named(fd_);
}

bool FileBeside::make_named(int& fd) {
    std::string path = dir_ + hidden_name_;
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    path_ = std::move(path);
    return true;
}

bool FileBeside::link_name() {
    const std::string by_proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        const std::string path = candidate_of(dir_ + hidden_name_);
        int linked = linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc, the call for which the privilege is needed.
        if (linked != 0 && errno == ENOENT) linked = linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            path_ = path;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool FileBeside::copy_to_named() {
    int named = -1;
    if (!make_named(named)) return false;
    char chunk[64 * 1024];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd_, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || (got > 0 && !write_whole(named, chunk, static_cast<std::size_t>(got)))) {
            const int error = errno;
            close(named);
            errno = error;
            return false;
        }
        if (got == 0) break;
        at += got;
    }
    // Its mode and owner, as the caller set them.
    struct stat unnamed {};
    if (fstat(fd_, &unnamed) != 0 || fchmod(named, unnamed.st_mode & 07777) != 0 ||
        ((unnamed.st_uid != geteuid() || unnamed.st_gid != getegid()) &&
         fchown(named, unnamed.st_uid, unnamed.st_gid) != 0)) {
        const int error = errno;
        close(named);
        errno = error;
        return false;
    }
    close(fd_);
    fd_ = named;
    return true;
}

bool FileBeside::replace(const std::string& target) {
    bool renamed = fd_ >= 0 && (!path_.empty() || link_name() || copy_to_named());
    if (renamed) {
        const int closed = close(fd_);
        fd_ = -1;
        renamed = closed == 0 && rename(path_.c_str(), target.c_str()) == 0;
    }
    if (!renamed) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    path_.clear();
    return true;
}

void FileBeside::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}

}  // namespace talverin
