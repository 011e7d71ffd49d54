#pragma once
// The program's Ctrl-Break handler and the polls of the waiting loops.

namespace talverin {

struct Program;

void install_break_handler(Program& program);
void restore_break_state(Program& program);
// Runs asynchronously; `context` is the LinkState whose flag it raises.
void break_handler(void* context);

// The polls of the waiting loops: when the flag is up, leave through the
// matching abort; otherwise return at once.
void poll_break_during_detection(Program& program);
void poll_break_on_port(Program& program);

}  // namespace talverin
