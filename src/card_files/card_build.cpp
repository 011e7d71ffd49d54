#include "card_files/card_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "card_files/unique_fd.h"
#include "image/card_records.h"
#include "platform/linux/host_files.h"
#include "text/shown_bytes.h"

namespace talverin::cardimg {
namespace {

// The kernel copies this much a call; the progress hears of each.
constexpr std::size_t COPY_CHUNK = std::size_t{8} << 20;
// Where the kernel cannot copy between the two files, reads and writes go
// through a buffer this large.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;

std::string errno_text(int error_number) { return std::strerror(error_number); }


// False with errno set.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = ENOSPC;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

class DataCopier {
public:
    DataCopier(int out, Progress& progress) : out_(out), progress_(progress) {}

    // Copies `size` bytes from the start of `in` to the output's position.
    // False with `error` set; `short_at` set when `in` ended early.
    bool copy(int in, std::uint32_t size, const std::string& source, const std::string& image, std::string& error,
              std::optional<std::uint64_t>& short_at) {
        std::uint64_t done = 0;
        while (done < size) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, COPY_CHUNK));
            ssize_t got = -1;
            if (kernel_copy_) {
                got = ::copy_file_range(in, nullptr, out_, nullptr, want, 0);
                // Not between these two: another file system, a pipe or a
                // device (EINVAL), a file open for appending (EBADF).
                if (got < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                errno == EBADF)) {
                    kernel_copy_ = false;
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    error = source + ": cannot copy into " + image + ": " + errno_text(errno);
                    return false;
                }
            } else {
                got = buffered(in, want, source, image, error);
                if (got < 0) return false;
            }
            if (got == 0) {
                short_at = done;
                return false;
            }
            done += static_cast<std::uint64_t>(got);
            progress_.unit_bytes(static_cast<std::uint32_t>(done));
        }
        return true;
    }

private:
    ssize_t buffered(int in, std::size_t want, const std::string& source, const std::string& image,
                     std::string& error) {
        if (!buffer_) buffer_ = std::make_unique<std::uint8_t[]>(BUFFER_SIZE);
        want = std::min(want, BUFFER_SIZE);
        ssize_t got;
        do {
            got = ::read(in, buffer_.get(), want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = source + ": read error: " + errno_text(errno);
            return -1;
        }
        const std::uint8_t* data = buffer_.get();
        for (std::size_t left = static_cast<std::size_t>(got); left > 0;) {
            const ssize_t put = ::write(out_, data, left);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = image + ": write failed: " + errno_text(put < 0 ? errno : ENOSPC);
                return -1;
            }
            data += put;
            left -= static_cast<std::size_t>(put);
        }
        return got;
    }

    int out_;
    Progress& progress_;
    bool kernel_copy_ = true;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

// The host's reason and the DOS error the program stops with.
std::string dos_failure(int error_number) {
    return errno_text(error_number) + " (DOS error " +
           std::to_string(HostFiles::dos_error_of(error_number, DOS_SEEK_ERROR)) + ")";
}

std::string bytes_text(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

}  // namespace

bool write_card_image(const TreeLayout& layout, const ScanPlatform& tree, int out, const std::string& image,
                      Progress& progress, const FileTaken& taken, std::string& error) {
    progress.link_open();
    progress.image(layout.image_end);
    // The table is laid out whole before any file is read: the head goes
    // first, and the output is never sought.
    if (!write_all(out, layout.head.data(), layout.head.size())) {
        const int write_errno = errno;
        error = image + ": write failed: " + errno_text(write_errno);
        return false;
    }
    DataCopier copier(out, progress);
    std::uint64_t position = layout.head.size();
    for (const LaidFile& file : layout.files) {
        if (file.offset != position) {
            error = file.card_path + ": placed at " + std::to_string(file.offset) + ", the data reach " +
                    std::to_string(position);
            return false;
        }
        if (taken) taken(file);
        progress.placing(file.offset, file.size, file.card_path.c_str());
        progress.unit_begun();
        if (!file.host_path) {
            error = file.card_path + ": no longer names a file of the tree";
            return false;
        }
        const std::string source = shown_bytes(tree.shown_path(*file.host_path));
        // Never waits: a FIFO put in a file's place since the scan opens
        // at once and is refused below.
        const UniqueFd in(::open(file.host_path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (in.get() < 0) {
            error = source + ": cannot open: " + errno_text(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(in.get(), &st) != 0) {
            error = source + ": " + errno_text(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = source + ": no longer a regular file";
            return false;
        }
        // The length as the program takes it, by seeking to the end: a file
        // that cannot be measured so (one of /proc, whose stat says 0 and
        // whose read gives bytes) stops the program, and is refused here.
        const off_t length = ::lseek(in.get(), 0, SEEK_END);
        if (length < 0) {
            error = source + ": its length cannot be taken: " + dos_failure(errno);
            return false;
        }
        if (static_cast<std::uint64_t>(length) != file.size) {
            error = source + ": the file changed size after the tree was scanned: the table holds " +
                    bytes_text(file.size) + ", it has " + bytes_text(static_cast<std::uint64_t>(length));
            return false;
        }
        if (::lseek(in.get(), 0, SEEK_SET) != 0) {
            error = source + ": cannot return to its start: " + dos_failure(errno);
            return false;
        }
        // The measured length is what goes, as the program sends it: bytes
        // that a file gains while it is read are not taken, and one that
        // ends before its length is refused.
        std::optional<std::uint64_t> short_at;
        if (!copier.copy(in.get(), file.size, source, image, error, short_at)) {
            if (short_at) {
                error = source + ": the file ended after " + bytes_text(*short_at) + ", before the " +
                        bytes_text(file.size) + " the table holds";
            }
            return false;
        }
        position += file.size;
    }
    if (position != layout.image_end) {
        error = image + ": the data end at " + std::to_string(position) + ", the header says " +
                std::to_string(layout.image_end);
        return false;
    }
    // The progress hears of the table last, as a transfer sends it.
    const auto table_length = static_cast<std::uint32_t>(layout.head.size() - layout.reserved_size - TABLE_START);
    progress.placing(static_cast<std::uint32_t>(layout.reserved_size + TABLE_START), table_length, nullptr);
    progress.unit_begun();
    progress.unit_bytes(table_length);
    progress.done();
    return true;
}

}  // namespace talverin::cardimg
