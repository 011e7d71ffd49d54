#include "platform/linux/card_image_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/linux/host_files.h"

namespace talverin {
namespace {

// DOS gives handles 0 to 4 to the standard devices.
constexpr FileHandle FIRST_HANDLE = 5;
constexpr std::size_t MAX_OPEN = 15;

}  // namespace

CardImageFiles::CardImageFiles(int fd, const struct stat& checked, Table files)
    : fd_(fd), checked_size_(checked.st_size), checked_mtime_(checked.st_mtim), files_(std::move(files)),
      open_(MAX_OPEN) {}

CardImageFiles::~CardImageFiles() {
    if (fd_ >= 0) ::close(fd_);
}

DosResult<FileHandle> CardImageFiles::open_existing(const char* path, OpenMode mode) {
    failure_.reset();
    if (mode != OpenMode::READ_ONLY) return {DOS_ACCESS_DENIED, 0};
    const auto found = files_.find(std::string_view(path));
    if (found == files_.end()) return {DOS_FILE_NOT_FOUND, 0};
    std::size_t slot = 0;
    while (slot < open_.size() && open_[slot].open) ++slot;
    if (slot == open_.size()) return {DOS_TOO_MANY_OPEN_FILES, 0};
    open_[slot] = OpenFile{true, found->second, 0};
    return {DOS_OK, static_cast<FileHandle>(FIRST_HANDLE + slot)};
}

CardImageFiles::OpenFile* CardImageFiles::open_file(FileHandle handle) {
    if (handle < FIRST_HANDLE) return nullptr;
    const std::size_t slot = handle - FIRST_HANDLE;
    return slot < open_.size() && open_[slot].open ? &open_[slot] : nullptr;
}

DosResult<std::uint32_t> CardImageFiles::seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
    OpenFile* file = open_file(handle);
    if (file == nullptr) return {DOS_INVALID_HANDLE, 0};
    const std::int64_t base = origin == SeekOrigin::START ? 0
                              : origin == SeekOrigin::END ? std::int64_t{file->extent.size}
                                                          : std::int64_t{file->position};
    const std::int64_t position = base + offset;
    if (position < 0 || position > std::int64_t{UINT32_MAX}) return {DOS_SEEK_ERROR, 0};
    file->position = static_cast<std::uint32_t>(position);
    return {DOS_OK, file->position};
}

DosResult<std::uint16_t> CardImageFiles::read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) {
    OpenFile* file = open_file(handle);
    if (file == nullptr) return {DOS_INVALID_HANDLE, 0};
    const std::uint32_t left = file->position < file->extent.size ? file->extent.size - file->position : 0;
    const std::uint32_t wanted = std::min<std::uint32_t>(count, left);
    const off_t at = static_cast<off_t>(file->extent.offset) + file->position;
    std::uint32_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd_, dest + got, wanted - got, at + got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            failure_ = std::string("read error: ") + std::strerror(error);
            return {HostFiles::dos_error_of(error, DOS_READ_FAULT), 0};
        }
        if (n == 0) break;  // the image is shorter than it was: unchanged() says so
        got += static_cast<std::uint32_t>(n);
    }
    // Checked after the read, so that what was read came from the image
    // as it was checked.
    if (!unchanged()) return {DOS_READ_FAULT, 0};
    file->position += got;
    return {DOS_OK, static_cast<std::uint16_t>(got)};
}

bool CardImageFiles::unchanged() {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) {
        failure_ = std::string("read error: ") + std::strerror(errno);
        return false;
    }
    if (now.st_size == checked_size_ && now.st_mtim.tv_sec == checked_mtime_.tv_sec &&
        now.st_mtim.tv_nsec == checked_mtime_.tv_nsec) {
        return true;
    }
    std::string why = "the file changed while it was sent (" + std::to_string(checked_size_) +
                      " bytes when it was checked";
    if (now.st_size != checked_size_) why += ", " + std::to_string(now.st_size) + " now";
    failure_ = why + "); nothing more of it is sent";
    return false;
}

DosError CardImageFiles::close(FileHandle handle) {
    OpenFile* file = open_file(handle);
    if (file == nullptr) return DOS_INVALID_HANDLE;
    *file = OpenFile{};
    return DOS_OK;
}

}  // namespace talverin
