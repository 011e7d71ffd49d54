#pragma once
// How a run reaches its top level, chosen per platform at link time: on
// Linux by unwinding (platform/linux/core/top_level.cpp), which the in-process
// tests need; on DOS by finishing on the spot (platform/dos/top_level.cpp),
// where nothing needs unwinding and the process simply ends.

namespace talverin {

struct Program;

// The Ctrl-Break abort, once it has put the ports back and printed its
// message: abandons every call in progress, so that no code after the poll
// runs, and finishes the abort at the top level (finish_break_abort).
[[noreturn]] void leave_for_top_level(Program& program);

// A fault of this program's own (a state its callers promise never to
// hand over): never a user's mistake, so it has no console message.
[[noreturn]] void program_fault(const char* what);

}  // namespace talverin
