#pragma once
// One byte to the device, paced by the link's handshake.

#include <cstdint>

namespace talverin {

struct Program;

void send_byte(Program& program, std::uint8_t byte);

}  // namespace talverin
