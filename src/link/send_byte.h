#pragma once
// Bytes to the device over the open link, each paced by its handshake.

#include <cstdint>
#include <span>

namespace talverin {

struct Program;

// Returns once the (last) byte is in the data register or the THR; a
// Ctrl-Break seen while waiting leaves through the port abort.
void send_byte(Program& program, std::uint8_t byte);
void send_bytes(Program& program, std::span<const std::uint8_t> bytes);

}  // namespace talverin
