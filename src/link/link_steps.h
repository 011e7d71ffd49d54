#pragma once
// The steps of setup_link.

namespace talverin {

struct Program;

// Automatic detection: passes over every present port until the device
// answers on one, which is then opened.
void detect_port(Program& program);
// The port named on the command line, waited on until the device answers.
void open_forced_parallel(Program& program);
void open_forced_serial(Program& program);

void open_parallel_link(Program& program);
void open_serial_link(Program& program);

}  // namespace talverin
