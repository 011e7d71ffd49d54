#include "card_writer_front/sim_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "card_writer_front/file_beside.h"
#include "card_writer_front/whole_write.h"
#include "text/shown_bytes.h"

namespace talverin {
namespace {

constexpr int WRITE_FLAGS = O_WRONLY | O_CLOEXEC | O_NOCTTY;

// The temporary name keeps this much of the output's name.
constexpr std::size_t NAME_KEPT = 200;

bool is_regular(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

SimOutputFile::~SimOutputFile() {
    if (fd_ >= 0) close(fd_);
}

bool SimOutputFile::fail(const char* what) {
    const int error = errno;
    std::cerr << program_ << ": cannot " << what << " " << shown_bytes(path_) << ": " << std::strerror(error) << "\n";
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
    if (!is_regular(fd_)) {
        // Devices and pipes (/dev/stdout, a FIFO) cannot be replaced: they
        // are written as they are, and a failure is named.
        const bool whole = write_whole(fd_, bytes.data(), bytes.size());
        int error = errno;
        const bool closed = close(fd_) == 0;
        if (!closed && whole) error = errno;
        fd_ = -1;
        if (whole && closed) return true;
        errno = error;
        return fail("write");
    }
    switch (write_beside(bytes)) {
    case Outcome::WRITTEN:
        return true;
    case Outcome::FAILED:
        return false;
    case Outcome::NOT_BESIDE:
        break;
    }
    return write_in_place(bytes);
}

SimOutputFile::Outcome SimOutputFile::write_beside(std::string_view bytes) {
    struct stat held {};
    // A file with other names keeps them all only when written in place.
    if (fstat(fd_, &held) != 0 || held.st_nlink > 1) return Outcome::NOT_BESIDE;
    // Through a symbolic link the file it names is replaced, not the link.
    std::string target = path_;
    struct stat named {};
    if (lstat(path_.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
        char* resolved = realpath(path_.c_str(), nullptr);
        if (resolved == nullptr) return Outcome::NOT_BESIDE;
        target = resolved;
        std::free(resolved);
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Hidden, and within NAME_MAX however long the name.
    std::string hidden = ".";
    hidden.append(name, 0, NAME_KEPT).append(".XXXXXX");
    FileBeside temporary(dir, hidden);
    if (!temporary.create()) return Outcome::NOT_BESIDE;
    const int fd = temporary.fd();
    // It takes the place of the file opened: the same mode and owner.
    const bool same_owner = (held.st_uid == geteuid() && held.st_gid == getegid()) ||
                            fchown(fd, held.st_uid, held.st_gid) == 0;
    if (!same_owner || fchmod(fd, held.st_mode & 07777) != 0) return Outcome::NOT_BESIDE;
    const bool whole = write_whole(fd, bytes.data(), bytes.size());
    int error = errno;
    const bool renamed = whole && temporary.replace(target);
    if (whole && !renamed) error = errno;
    if (!renamed) {
        // The name keeps what it held before: this run's empty file goes.
        withdraw();
        errno = error;
        fail("write");
        return Outcome::FAILED;
    }
    // The file opened was replaced; its name now holds the whole content.
    close(fd_);
    fd_ = -1;
    return Outcome::WRITTEN;
}

bool SimOutputFile::write_in_place(std::string_view bytes) {
    // From the start and cut to length: the same file named twice ends up
    // holding the last thing written to it, not a mix of both.
    bool whole = lseek(fd_, 0, SEEK_SET) == 0 && write_whole(fd_, bytes.data(), bytes.size()) &&
                 ftruncate(fd_, static_cast<off_t>(bytes.size())) == 0;
    int error = errno;
    if (!whole) {
        // No part of it is left to pass for the whole.
        if (ftruncate(fd_, 0) == 0) {
            withdraw();
        } else {
            close(fd_);
            fd_ = -1;
        }
        errno = error;
        return fail("write");
    }
    const int closed = close(fd_);
    fd_ = -1;
    return closed == 0 || fail("write");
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
