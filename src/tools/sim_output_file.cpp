#include "tools/sim_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace talverin {
namespace {

constexpr int WRITE_FLAGS = O_WRONLY | O_CLOEXEC | O_NOCTTY;

bool is_regular(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

SimOutputFile::~SimOutputFile() {
    if (fd_ >= 0) close(fd_);
}

bool SimOutputFile::fail(const char* what) {
    std::cerr << program_ << ": cannot " << what << " " << path_ << ": " << std::strerror(errno) << "\n";
    return false;
}

bool SimOutputFile::open() {
    if (path_.empty()) return true;
    fd_ = ::open(path_.c_str(), WRITE_FLAGS | O_CREAT | O_EXCL, 0666);
    if (fd_ >= 0) {
        created_ = true;
        return true;
    }
    // A name that is there already, or a link to a file yet to be made, is
    // not this run's to remove.
    if (errno == EEXIST) fd_ = ::open(path_.c_str(), WRITE_FLAGS | O_CREAT, 0666);
    return fd_ >= 0 || fail("write");
}

bool SimOutputFile::empty_out() {
    // Devices and pipes (/dev/stdout, a FIFO) have nothing to empty.
    if (fd_ < 0 || leave_as_found_ || !is_regular(fd_)) return true;
    return ftruncate(fd_, 0) == 0 || fail("empty");
}

void SimOutputFile::discard() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    if (created_) unlink(path_.c_str());
}

void SimOutputFile::withdraw() {
    if (fd_ < 0) return;
    struct stat opened {}, named {};
    const bool ours = created_ && fstat(fd_, &opened) == 0 && opened.st_size == 0 &&
                      ::stat(path_.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                      named.st_ino == opened.st_ino;
    close(fd_);
    fd_ = -1;
    if (ours) unlink(path_.c_str());
}

bool SimOutputFile::write(std::span<const std::uint8_t> bytes) {
    return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool SimOutputFile::write(std::string_view bytes) {
    if (fd_ < 0) return true;
    if (bytes.empty() && leave_as_found_) {
        withdraw();
        return true;
    }
    const bool regular = is_regular(fd_);
    // From the start and cut to length: the same file named twice ends up
    // holding the last thing written to it, not a mix of both.
    if (regular && lseek(fd_, 0, SEEK_SET) != 0) return fail("write");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return fail("write");
        done += static_cast<std::size_t>(n);
    }
    if (regular && ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) return fail("write");
    if (close(fd_) != 0) {
        fd_ = -1;
        return fail("write");
    }
    fd_ = -1;
    return true;
}

bool reserve_sim_outputs(std::span<SimOutputFile* const> files) {
    bool opened = true;
    for (SimOutputFile* file : files) opened &= file->open();
    if (!opened) discard_sim_outputs(files);
    return opened;
}

bool empty_sim_outputs(std::span<SimOutputFile* const> files) {
    bool emptied = true;
    for (SimOutputFile* file : files) emptied &= file->empty_out();
    if (!emptied) discard_sim_outputs(files);
    return emptied;
}

void discard_sim_outputs(std::span<SimOutputFile* const> files) {
    for (SimOutputFile* file : files) file->discard();
}

bool open_sim_outputs(std::span<SimOutputFile* const> files) {
    return reserve_sim_outputs(files) && empty_sim_outputs(files);
}

}  // namespace talverin
