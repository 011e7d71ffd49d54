#pragma once
// Files through DOS: AH=3Dh, 42h, 3Fh and 3Eh, failures as DOS's own error
// numbers.

#include "platform/files.h"

namespace talverin::dos {

class DosFiles final : public Files {
public:
    DosResult<FileHandle> open_existing(const char* path, OpenMode mode) override;
    DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) override;
    DosResult<std::uint16_t> read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) override;
    DosError close(FileHandle handle) override;
};

}  // namespace talverin::dos
