#pragma once
// The files of a card image file, named by their card paths
// ("\DOCS\BIG.DAT") and read from the image at their entries' offsets,
// through the one descriptor the image was checked through, a piece at a
// time: the image is never held whole. The image may not change while it
// is sent: after every read its length and modification time are compared
// with those it had when it was checked, and a read that finds them moved
// fails, so the card gets no byte of another image than the one checked.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace talverin {

class CardImageFiles final : public Files {
public:
    struct Extent {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    // Looked up by the path as the request names it, without a copy: a
    // run allocates nothing once its link is being set up.
    using Table = std::map<std::string, Extent, std::less<>>;

    // Takes `fd` over. `checked`: the image as it stood when it was checked.
    CardImageFiles(int fd, const struct stat& checked, Table files);
    ~CardImageFiles() override;
    CardImageFiles(const CardImageFiles&) = delete;
    CardImageFiles& operator=(const CardImageFiles&) = delete;

    // Only reading is ever asked for; any other mode is refused.
    DosResult<FileHandle> open_existing(const char* path, OpenMode mode) override;
    DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) override;
    DosResult<std::uint16_t> read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) override;
    DosError close(FileHandle handle) override;

    // Why the latest failed operation failed, in words; none when nothing
    // has failed since the latest open.
    const std::optional<std::string>& last_failure() const { return failure_; }

private:
    struct OpenFile {
        bool open = false;
        Extent extent;
        std::uint32_t position = 0;
    };

    OpenFile* open_file(FileHandle handle);
    // The image's length and modification time are still those it was
    // checked with; otherwise the failure says how they moved.
    bool unchanged();

    int fd_;
    off_t checked_size_;
    timespec checked_mtime_;
    Table files_;
    std::vector<OpenFile> open_;  // index + FIRST_HANDLE is the DOS handle; all there from the start
    std::optional<std::string> failure_;
};

}  // namespace talverin
