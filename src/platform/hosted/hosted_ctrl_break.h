#pragma once
// Ctrl-Break on Linux: SIGINT is the break key, and once the program's
// handler is installed SIGTERM and SIGHUP raise the same flag, so a killed
// transfer still puts its port back. The checking state has no counterpart
// and is only kept.
//
// Taking the program's handler away happens only on the way out, and the
// ports' tty settings and claims are put back after it: from then on the
// three signals stay blocked until the process ends, so a second Ctrl-C or
// a SIGTERM followed by a SIGHUP can neither kill the program half-way
// through its restores nor change its exit code. So do the other fatal
// signals that come from outside (SIGQUIT, SIGUSR1, SIGALRM, ...:
// fatal_signals.h); the faults of the program's own instructions are never
// blocked, and their handler puts the ports back.

#include <csignal>
#include <cstdint>

#include "platform/ctrl_break.h"

namespace talverin {

class ControlEcho;

class HostedCtrlBreak final : public CtrlBreak {
public:
    // `echo`, when given, is the terminal's echo of control characters,
    // off while the program's handler is in (control_echo.h).
    explicit HostedCtrlBreak(ControlEcho* echo = nullptr);
    // A handler still installed is taken away, as on every way out.
    ~HostedCtrlBreak() override;
    HostedCtrlBreak(const HostedCtrlBreak&) = delete;
    HostedCtrlBreak& operator=(const HostedCtrlBreak&) = delete;

    bool checking() override { return checking_; }
    void set_checking(bool on) override { checking_ = on; }
    BreakVector handler() override;
    void set_handler(BreakVector vector) override;

    // For a process that goes on after a run, as a test does: drops the
    // signals that came while they were held, then lets them through again
    // (of the other fatal signals, those the way out held).
    static void release_held_signals();

private:
    void restore_original_actions();

    ControlEcho* echo_;
    bool checking_ = false;
    struct sigaction original_int_{};
    struct sigaction original_term_{};
    struct sigaction original_hup_{};
};

// How many break signals have reached the program's handler. A port whose
// reads may wait inside the platform looks at it, so that a wait the link
// layer never sees still lets the break through at the next read.
std::uint32_t break_signals_received();

}  // namespace talverin
