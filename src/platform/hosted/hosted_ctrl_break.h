#pragma once
// Ctrl-Break on Linux: SIGINT is the break key, and once the program's
// handler is installed SIGTERM and SIGHUP raise the same flag, so a killed
// transfer still puts its port back. The checking state has no counterpart
// and is only kept.

#include <csignal>

#include "platform/ctrl_break.h"

namespace talverin {

class HostedCtrlBreak final : public CtrlBreak {
public:
    HostedCtrlBreak();
    // Puts the original signal actions back on every way out of the process.
    ~HostedCtrlBreak() override;
    HostedCtrlBreak(const HostedCtrlBreak&) = delete;
    HostedCtrlBreak& operator=(const HostedCtrlBreak&) = delete;

    bool checking() override { return checking_; }
    void set_checking(bool on) override { checking_ = on; }
    BreakVector handler() override;
    void set_handler(BreakVector vector) override;

private:
    void restore_original_actions();

    bool checking_ = false;
    struct sigaction original_int_{};
    struct sigaction original_term_{};
    struct sigaction original_hup_{};
};

}  // namespace talverin
