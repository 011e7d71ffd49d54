#pragma once
// Files of the host opened through their DOS paths, read only. The hosted
// platform and the virtual PC's mapped drives both use it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/linux/host_detail.h"

namespace talverin {

// The host path of an existing file named by a DOS path, or none.
using DosPathResolver = std::function<std::optional<std::string>(std::string_view dos_path)>;

class HostFiles final : public Files {
public:
    explicit HostFiles(DosPathResolver resolve) : resolve_(std::move(resolve)) {}
    ~HostFiles() override;
    HostFiles(const HostFiles&) = delete;
    HostFiles& operator=(const HostFiles&) = delete;

    // Only reading is ever asked for; any other mode is refused, so nothing
    // of the user's tree can be changed through here.
    DosResult<FileHandle> open_existing(const char* path, OpenMode mode) override;
    DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) override;
    DosResult<std::uint16_t> read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) override;
    DosError close(FileHandle handle) override;

    // The DOS error number of a host errno, as DOS would have reported it.
    static DosError dos_error_of(int host_errno, DosError otherwise);

    // The host path and errno of the latest failed operation, since the
    // latest open; none when nothing failed or the path had no host file.
    OptionalHostDetail last_failure() const { return failure_; }

private:
    struct OpenFile {
        int fd = -1;  // -1: the slot is free
        std::string host_path;
    };

    const OpenFile* open_file(FileHandle handle) const;
    template <typename T>
    DosResult<T> failed(const std::string& host_path, int host_errno, DosError otherwise);

    DosPathResolver resolve_;
    std::vector<OpenFile> files_;  // index + FIRST_HANDLE is the DOS handle
    OptionalHostDetail failure_;
};

}  // namespace talverin
