#include "platform/linux/host_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talverin {
namespace {

// DOS gives handles 0 to 4 to the standard devices.
constexpr FileHandle FIRST_HANDLE = 5;
constexpr std::size_t MAX_OPEN = 15;

}  // namespace

HostFiles::~HostFiles() {
    for (const OpenFile& file : files_) {
        if (file.fd >= 0) ::close(file.fd);
    }
}

DosError HostFiles::dos_error_of(int host_errno, DosError otherwise) {
    switch (host_errno) {
        case ENOENT: return DOS_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return DOS_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return DOS_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR: return DOS_ACCESS_DENIED;
        case EBADF: return DOS_INVALID_HANDLE;
        default: return otherwise;
    }
}

template <typename T>
DosResult<T> HostFiles::failed(const std::string& host_path, int host_errno, DosError otherwise) {
    failure_ = HostDetail{host_path, host_errno};
    return {host_errno != 0 ? dos_error_of(host_errno, otherwise) : otherwise, T{}};
}

DosResult<FileHandle> HostFiles::open_existing(const char* path, OpenMode mode) {
    failure_.reset();
    if (mode != OpenMode::READ_ONLY) return {DOS_ACCESS_DENIED, 0};
    const auto host_path = resolve_(path);
    if (!host_path) return {DOS_FILE_NOT_FOUND, 0};
    // Non-blocking so that a FIFO put in a file's place cannot hang the run.
    const int fd = ::open(host_path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return failed<FileHandle>(*host_path, errno, DOS_ACCESS_DENIED);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failed<FileHandle>(*host_path, 0, DOS_ACCESS_DENIED);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::size_t slot = 0;
    while (slot < files_.size() && files_[slot].fd >= 0) ++slot;
    if (slot == MAX_OPEN) {
        ::close(fd);
        return failed<FileHandle>(*host_path, EMFILE, DOS_TOO_MANY_OPEN_FILES);
    }
    if (slot == files_.size()) files_.emplace_back();
    files_[slot] = OpenFile{fd, *host_path};
    return {DOS_OK, static_cast<FileHandle>(FIRST_HANDLE + slot)};
}

const HostFiles::OpenFile* HostFiles::open_file(FileHandle handle) const {
    if (handle < FIRST_HANDLE) return nullptr;
    const std::size_t slot = handle - FIRST_HANDLE;
    return slot < files_.size() && files_[slot].fd >= 0 ? &files_[slot] : nullptr;
}

DosResult<std::uint32_t> HostFiles::seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
    const OpenFile* file = open_file(handle);
    if (file == nullptr) return {DOS_INVALID_HANDLE, 0};
    const int whence = origin == SeekOrigin::START ? SEEK_SET : origin == SeekOrigin::END ? SEEK_END : SEEK_CUR;
    const off_t position = ::lseek(file->fd, offset, whence);
    if (position < 0) return failed<std::uint32_t>(file->host_path, errno, DOS_SEEK_ERROR);
    // A position a 32-bit answer cannot carry is an error, never truncated.
    if (position > static_cast<off_t>(UINT32_MAX)) return failed<std::uint32_t>(file->host_path, 0, DOS_SEEK_ERROR);
    return {DOS_OK, static_cast<std::uint32_t>(position)};
}

DosResult<std::uint16_t> HostFiles::read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) {
    const OpenFile* file = open_file(handle);
    if (file == nullptr) return {DOS_INVALID_HANDLE, 0};
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(file->fd, dest + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed<std::uint16_t>(file->host_path, errno, DOS_READ_FAULT);
        }
        if (n == 0) break;  // end of file: DOS returns what there was
        got += static_cast<std::size_t>(n);
    }
    return {DOS_OK, static_cast<std::uint16_t>(got)};
}

DosError HostFiles::close(FileHandle handle) {
    const OpenFile* file = open_file(handle);
    if (file == nullptr) return DOS_INVALID_HANDLE;
    const int fd = file->fd;
    files_[static_cast<std::size_t>(handle - FIRST_HANDLE)] = OpenFile{};
    return ::close(fd) == 0 ? DOS_OK : DOS_INVALID_HANDLE;
}

}  // namespace talverin
