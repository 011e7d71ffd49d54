#pragma once
// The file operations of the virtual PC: files of the in-memory drives, with
// the failures a test stages on them, and host files on mapped drives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "platform/linux/host_files.h"
#include "platform/virtual/virtual_disk.h"

namespace talverin {

class VirtualFiles final : public Files {
public:
    explicit VirtualFiles(VirtualDisk& disk);

    DosResult<FileHandle> open_existing(const char* path, OpenMode mode) override;
    DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) override;
    DosResult<std::uint16_t> read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) override;
    DosError close(FileHandle handle) override;

    // Of the latest failed operation on a mapped drive's file, since the
    // latest open.
    OptionalHostDetail host_failure() const { return last_open_on_host_ ? host_files_.last_failure() : std::nullopt; }

    // What the program asked of the files, for tests to read back; the
    // logs are kept while record_calls is set (tests set it).
    bool record_calls = false;
    std::vector<OpenMode> open_modes;
    std::vector<std::uint16_t> read_counts;
    unsigned closes = 0;
    unsigned open_now = 0;

private:
    struct OpenFile {
        VirtualNode* node = nullptr;
        std::uint64_t position = 0;
    };
    // Host files on mapped drives take the handles from HOST_HANDLES on.
    static constexpr FileHandle FIRST_HANDLE = 5;
    static constexpr FileHandle HOST_HANDLES = 0x100;
    // In-memory files open at once; DOS gives a program no more handles.
    static constexpr std::size_t MOST_OPEN = 20;

    OpenFile* open_file(FileHandle handle);

    VirtualDisk& disk_;
    HostFiles host_files_;
    bool last_open_on_host_ = false;
    std::array<OpenFile, MOST_OPEN> files_{};
};

}  // namespace talverin
