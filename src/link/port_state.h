#pragma once
// Recording and writing back port registers; leaving the selected port quiet.

namespace talverin {

struct Program;

void restore_com_mcrs(Program& program);
void restore_lpt_controls(Program& program);
void restore_link_port(Program& program);

}  // namespace talverin
