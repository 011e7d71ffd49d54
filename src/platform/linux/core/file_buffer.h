#pragma once
// The transfer engine's file buffer on Linux: an array inside the program's
// state, read into by the platform's file service and sent from in place.
// (DOS keeps it in a segment of its own: platform/dos/file_buffer.h.)

#include <array>
#include <cstdint>
#include <span>

#include "platform/file_buffer_size.h"
#include "platform/files.h"

namespace talverin {

class FileBuffer {
public:
    // One read of `count` bytes of the open file into the buffer at `position`.
    DosResult<std::uint16_t> read(Files& files, FileHandle handle, std::uint16_t position, std::uint16_t count) {
        return files.read(handle, bytes_.data() + position, count);
    }
    // `count` (at most FILE_BUFFER_PIECE) bytes from `position`, to send;
    // valid until the next call.
    std::span<const std::uint8_t> piece(std::uint32_t position, std::size_t count) {
        return {bytes_.data() + position, count};
    }

private:
    std::array<std::uint8_t, FILE_BUFFER_SIZE> bytes_{};
};

}  // namespace talverin
