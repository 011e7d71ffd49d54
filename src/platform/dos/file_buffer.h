#pragma once
// The transfer engine's file buffer on DOS: 64 KB in a segment of its own
// behind the program's data segment, reached through FS, so that the near
// data (table, paths, records, stack) keep their one 64 KB segment. A read
// goes straight into it (DS switched to it around INT 21h AH=3Fh); a piece
// to send is copied out into a small near buffer. (Linux has its own:
// platform/linux/core/file_buffer.h.)

#include <array>
#include <cstdint>
#include <span>

#include "platform/file_buffer_size.h"
#include "platform/files.h"

namespace talverin {

class FileBuffer {
public:
    // One read of `count` bytes of the open file into the buffer at
    // `position`. DOS's own file service, not `files`: its buffer is near.
    DosResult<std::uint16_t> read(Files& files, FileHandle handle, std::uint16_t position, std::uint16_t count);
    // `count` (at most FILE_BUFFER_PIECE) bytes from `position`, to send;
    // valid until the next call.
    std::span<const std::uint8_t> piece(std::uint32_t position, std::size_t count);

private:
    std::array<std::uint8_t, FILE_BUFFER_PIECE> near_{};
};

}  // namespace talverin
