#pragma once
// Recording and writing back port registers; leaving the selected port quiet.

#include <array>
#include <cstdint>

namespace talverin {

struct Program;

void write_parallel_control(Program& program);
void clear_dlab(Program& program);
void write_ier(Program& program, std::uint8_t value);
void save_port_controls(Program& program);
void restore_com_mcrs(Program& program);
void restore_lpt_controls(Program& program);
void restore_link_port(Program& program);

// Register reads and writes of the link layer.
std::uint8_t read_register(Program& program, std::uint16_t base, std::uint16_t offset);
void write_register(Program& program, std::uint16_t base, std::uint16_t offset, std::uint8_t value);

}  // namespace talverin
