/*
 * Turns scripted counts and outside requests into break presses at the points the machine reports.
 * Once a handler is installed, press_soon only raises a process-wide flag; port_reads_done or
 * table_lookups_done later takes it and calls press, so the handler runs in the machine's normal
 * flow and not inside a signal handler. The flag and the note that a handler is installed are
 * shared by all instances, while the scripted counts belong to one object.
 */
#include "platform/virtual/virtual_ctrl_break.h"

#include <unistd.h>

#include <atomic>

#include "platform/virtual/virtual_console.h"

namespace talverin {
namespace {

std::atomic<bool> press_is_asked{false};
std::atomic<bool> program_handler_in{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

}  // namespace

void VirtualCtrlBreak::set_handler(BreakVector vector) {
    vector_ = vector;
    ++set_calls_;
    program_handler_in.store(vector.entry != nullptr);
}

void VirtualCtrlBreak::press_soon() {
    if (program_handler_in.load()) {
        press_is_asked.store(true);
        return;
    }
    // DOS's own break, as at the prompt: the echo and the end, at once.
    const ssize_t echoed = ::write(1, VirtualConsole::PLATFORM_BREAK_ECHO, sizeof VirtualConsole::PLATFORM_BREAK_ECHO - 1);
    static_cast<void>(echoed);
    _exit(VirtualConsole::PLATFORM_BREAK_CODE);
}

const std::atomic<bool>& VirtualCtrlBreak::press_asked() {
    return press_is_asked;
}

void VirtualCtrlBreak::press() {
    ++presses_;
    if (vector_.entry != nullptr) {
        vector_.entry(vector_.context);
    } else {
        platform_break_pending_ = true;
    }
}

void VirtualCtrlBreak::port_reads_done(std::uint64_t reads) {
    // The cheap load spares the usual call the exchange, which lowers the flag before press;
    // requests made before that merge into one press.
    if (press_is_asked.load(std::memory_order_relaxed) && press_is_asked.exchange(false)) press();
    if (after_reads_ && *after_reads_ == reads) {
        // Cleared before press, so that a handler scripting a new press does not lose it.
        after_reads_.reset();
        press();
    }
}

void VirtualCtrlBreak::device_bytes_received(std::uint64_t bytes) {
    if (after_device_bytes_ && *after_device_bytes_ == bytes) {
        after_device_bytes_.reset();
        press();
    }
}

void VirtualCtrlBreak::table_lookups_done(std::uint64_t lookups) {
    if (press_is_asked.load(std::memory_order_relaxed) && press_is_asked.exchange(false)) press();
    if (after_lookups_ && *after_lookups_ == lookups) {
        after_lookups_.reset();
        press();
    }
}

}  // namespace talverin
