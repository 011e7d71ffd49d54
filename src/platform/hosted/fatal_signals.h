#pragma once
// The signals whose default action ends the process, apart from the break
// key's three (SIGINT, SIGTERM, SIGHUP: hosted_ctrl_break.h), SIGPIPE (the
// programs ignore it) and SIGKILL (it cannot be caught). While armed, each
// of them first runs the put-back function, then ends the process by its
// own default action, core dump and all, so the shell sees the signal as
// it would have.
//
// A signal ignored when arming (nohup, a shell's background job) stays
// ignored, and an asynchronous one the program handles itself keeps its
// handler. A crash signal that is handled already (a sanitizer's runtime
// handles SIGSEGV, SIGBUS and SIGFPE) has the ports put back first and is
// then handed on to that handler.

#include <signal.h>

namespace talverin {

using PutBackFunction = void (*)();

// Async-signal-safe, `put_back` runs at most once per signal taken. Arming
// again while armed does nothing.
void arm_fatal_signals(PutBackFunction put_back);
// The actions found when arming come back.
void disarm_fatal_signals();

// Adds the ones that come from outside the program (a user's Ctrl-\, kill,
// a timer, a resource limit), which can be held back by blocking them;
// the faults of its own instructions (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) cannot: one that comes while blocked ends the process
// at once, with nothing put back.
void add_outside_fatal_signals(sigset_t& set);

}  // namespace talverin
