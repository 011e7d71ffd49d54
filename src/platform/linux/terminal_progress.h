#pragma once
// How the progress of a run is shown on this host's terminal: the status
// line when stderr is a terminal, unless `status_line` is "0" (off) or "1"
// (on, whatever stderr is, e.g. for a log) — the hosted program takes it
// from TALVERIN_PROGRESS. `silence`, when a number of seconds, sets how
// long detection or a stalled device stays silent before its notice
// (TALVERIN_SILENCE_NOTICE, for rigs and tests).

#include "platform/linux/host_progress.h"

namespace talverin {

ProgressSettings progress_settings(const char* status_line, const char* silence = nullptr, int out_fd = 1,
                                   int err_fd = 2);

// Both descriptors are one terminal, so what either writes lands on the
// same screen lines.
bool same_terminal(int out_fd = 1, int err_fd = 2);

// The width of the terminal on `fd`, 0 when it has none.
unsigned terminal_width(int fd = 2);

}  // namespace talverin
