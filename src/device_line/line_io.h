#pragma once
// Bytes through the descriptor of a tty or a socket, never blocking past a
// stop request.

#include <cstddef>
#include <cstdint>

#include "platform/hosted/serial_channel.h"

namespace talverin {

// What is waiting, without blocking. LOST once the other end has hung up or
// closed the connection.
InputRead read_waiting(int fd, std::uint8_t* dest, std::size_t room);

enum class WriteResult : std::uint8_t { WRITTEN, LOST, STOPPED };

// Writes one byte. A full buffer is waited out, unless `stop_fd` becomes
// readable first.
WriteResult write_one(int fd, std::uint8_t byte, int stop_fd);

// Writes `count` bytes to a socket in one send where the buffer has room,
// so that bytes that belong together leave in one segment; a full buffer is
// waited out as by write_one.
WriteResult write_all(int fd, const std::uint8_t* bytes, std::size_t count, int stop_fd);

}  // namespace talverin
