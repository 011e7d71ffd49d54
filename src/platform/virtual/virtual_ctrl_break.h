#pragma once
// The break key of the virtual PC, pressed by a test at a moment it chooses;
// the checking state and the installed handler can be read back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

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
    void set_handler(BreakVector vector) override;

    // The break interrupt: runs the installed handler at once. With the
    // platform's own handling in force the press waits for DOS to see it at
    // the next console input.
    void press();
    bool platform_break_pending() const { return platform_break_pending_; }

    // A press right after the program's Nth port read, or right after the
    // device has received its Nth byte since the link opened (0: as the
    // link opens). Each fires once.
    void press_after_reads(std::uint64_t reads) {
        after_reads_ = reads;
        if (on_scripted_) on_scripted_();
    }
    void press_after_device_bytes(std::uint64_t bytes) {
        after_device_bytes_ = bytes;
        if (on_scripted_) on_scripted_();
    }
    // What the scripted presses wait for, so the machine reports only that.
    std::optional<std::uint64_t> press_read() const { return after_reads_; }
    bool awaits_device_bytes() const { return after_device_bytes_.has_value(); }
    // Told when a press after reads or device bytes is scripted.
    void set_script_hook(std::function<void()> hook) { on_scripted_ = std::move(hook); }
    // A press right after the Nth lookup in the BIOS port table.
    void press_after_table_lookups(std::uint64_t lookups) { after_lookups_ = lookups; }
    // A press asked for from outside, by a signal handler (talverin-sim's
    // SIGINT and SIGTERM): it comes within the machine's next
    // VirtualPortBus::WAKE_POLL_READS port reads or at its next table
    // lookup, as a key pressed then would. Before the program has
    // installed its handler it ends the process at once, as DOS's own break
    // handling does at the prompt; once the program has taken its handler
    // away again, on its way out, it does nothing, so neither the program's
    // exit code nor what the simulation writes after it can be cut short.
    static void press_soon();
    // Up from press_soon until the press is made: the machine then reports
    // its port reads soon.
    static const std::atomic<bool>& press_asked();

    // The machine reports its progress here.
    void port_reads_done(std::uint64_t reads);
    void device_bytes_received(std::uint64_t bytes);
    void table_lookups_done(std::uint64_t lookups);
    unsigned presses() const { return presses_; }

    // The state found when the machine was switched on.
    bool in_initial_state() const { return !checking_ && vector_ == BreakVector{}; }
    // How often the checking state or the handler was set, by anyone.
    int set_calls() const { return set_calls_; }

private:
    bool checking_ = false;
    BreakVector vector_{};
    bool platform_break_pending_ = false;
    int set_calls_ = 0;
    std::optional<std::uint64_t> after_reads_;
    std::optional<std::uint64_t> after_device_bytes_;
    std::optional<std::uint64_t> after_lookups_;
    std::function<void()> on_scripted_;
    unsigned presses_ = 0;
};

}  // namespace talverin
