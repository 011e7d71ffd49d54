#pragma once
// The break key of the virtual PC, pressed by a test at a moment it chooses;
// the checking state and the installed handler can be read back.

#include "platform/ctrl_break.h"

namespace talverin {

class VirtualCtrlBreak final : public CtrlBreak {
public:
    bool checking() override { return checking_; }
    void set_checking(bool on) override {
        checking_ = on;
        ++set_calls_;
    }
    BreakVector handler() override { return vector_; }
    void set_handler(BreakVector vector) override {
        vector_ = vector;
        ++set_calls_;
    }

    // The break interrupt: runs the installed handler at once. With the
    // platform's own handling in force the press waits for DOS to see it at
    // the next console input.
    void press();
    bool platform_break_pending() const { return platform_break_pending_; }

    // The state found when the machine was switched on.
    bool in_initial_state() const { return !checking_ && vector_ == BreakVector{}; }
    // How often the checking state or the handler was set, by anyone.
    int set_calls() const { return set_calls_; }

private:
    bool checking_ = false;
    BreakVector vector_{};
    bool platform_break_pending_ = false;
    int set_calls_ = 0;
};

}  // namespace talverin
