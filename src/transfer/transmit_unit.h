#pragma once
// One transfer unit on the link: length, data, 16-bit sum, terminator.

#include <cstddef>
#include <cstdint>

namespace talverin {

struct Program;

inline constexpr std::uint8_t ETB = 0x17;
inline constexpr std::uint8_t EOT = 0x04;

inline constexpr char MSG_TRANSMITTING[] = "\n\rTRANSMITTING...... $";

void transmit_unit(Program& program);
void read_file_piece(Program& program, std::uint16_t count, std::size_t buffer_position);

}  // namespace talverin
