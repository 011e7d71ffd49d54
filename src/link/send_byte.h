#pragma once
// One byte to the device over the open link, paced by its handshake.

#include <cstdint>

namespace talverin {

struct Program;

// Returns once the byte is in the data register or the THR; a Ctrl-Break
// seen while waiting leaves through the port abort.
void send_byte(Program& program, std::uint8_t byte);

}  // namespace talverin
