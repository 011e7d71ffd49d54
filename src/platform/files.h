#pragma once
// File services: open an existing file, seek, read, close. Failures carry
// DOS error numbers.

#include <cstddef>
#include <cstdint>

#include "platform/dos_error.h"

namespace talverin {

using FileHandle = std::uint16_t;

enum class OpenMode : std::uint8_t { READ_ONLY = 0, WRITE_ONLY = 1, READ_WRITE = 2 };
enum class SeekOrigin : std::uint8_t { START = 0, CURRENT = 1, END = 2 };

template <typename T>
struct DosResult {
    DosError error = DOS_OK;
    T value{};
    bool ok() const { return error == DOS_OK; }
};

class Files {
public:
    virtual ~Files() = default;
    // Opens the file named by the NUL-terminated DOS path.
    virtual DosResult<FileHandle> open_existing(const char* path, OpenMode mode) = 0;
    // Moves the position and returns the new one from the start.
    virtual DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) = 0;
    // Reads up to `count` (at most 65,535) bytes; returns how many were read.
    virtual DosResult<std::uint16_t> read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) = 0;
    virtual DosError close(FileHandle handle) = 0;
};

}  // namespace talverin
