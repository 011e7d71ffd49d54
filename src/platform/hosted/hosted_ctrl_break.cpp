#include "platform/hosted/hosted_ctrl_break.h"

#include <atomic>
#include <ctime>

#include "platform/hosted/control_echo.h"
#include "platform/hosted/fatal_signals.h"

namespace talverin {
namespace {

std::atomic<void (*)(void*)> installed_entry{nullptr};
std::atomic<void*> installed_context{nullptr};
std::atomic<std::uint32_t> signals_received{0};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "counted from a signal handler");

extern "C" void on_break_signal(int) {
    signals_received.fetch_add(1);
    const auto entry = installed_entry.load();
    if (entry != nullptr) entry(installed_context.load());
}

sigset_t break_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Of the other fatal signals from outside, those this process held itself
// on its way out: only they are let through again, so a mask the program
// was started with stays as it was.
sigset_t outside_held_here;
bool outside_held_here_empty = true;

void hold_outside_fatal_signals() {
    sigset_t outside;
    sigemptyset(&outside);
    add_outside_fatal_signals(outside);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &outside, &before);
    if (outside_held_here_empty) {
        sigemptyset(&outside_held_here);
        outside_held_here_empty = false;
    }
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&outside, number) == 1 && sigismember(&before, number) == 0) {
            sigaddset(&outside_held_here, number);
        }
    }
}

void drop_and_let_through(const sigset_t& held) {
    const timespec now{0, 0};
    while (sigtimedwait(&held, nullptr, &now) > 0) {
    }
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

}  // namespace

std::uint32_t break_signals_received() {
    return signals_received.load();
}

HostedCtrlBreak::HostedCtrlBreak(ControlEcho* echo) : echo_(echo) {
    sigaction(SIGINT, nullptr, &original_int_);
    sigaction(SIGTERM, nullptr, &original_term_);
    sigaction(SIGHUP, nullptr, &original_hup_);
}

HostedCtrlBreak::~HostedCtrlBreak() {
    if (installed_entry.load() != nullptr) restore_original_actions();
}

BreakVector HostedCtrlBreak::handler() {
    return BreakVector{installed_entry.load(), installed_context.load()};
}

void HostedCtrlBreak::set_handler(BreakVector vector) {
    if (vector.entry == nullptr) {
        restore_original_actions();
        return;
    }
    installed_entry.store(nullptr);
    installed_context.store(vector.context);
    installed_entry.store(vector.entry);
    struct sigaction action {};
    action.sa_handler = on_break_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns early and polls the flag.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // The program tells a Ctrl-C itself from here.
    if (echo_ != nullptr) echo_->hide();
    // Held by the end of an earlier run in this process, if any.
    release_held_signals();
}

void HostedCtrlBreak::restore_original_actions() {
    // Held first: the original action of each is most likely to end the
    // process, and the ports are not back yet.
    const sigset_t held = break_signals();
    sigprocmask(SIG_BLOCK, &held, nullptr);
    // So are the other fatal signals from outside: their handler would put
    // the ports back too, but then end the process by the signal, and the
    // exit code and what is still to be printed would be lost.
    hold_outside_fatal_signals();
    sigaction(SIGINT, &original_int_, nullptr);
    sigaction(SIGTERM, &original_term_, nullptr);
    sigaction(SIGHUP, &original_hup_, nullptr);
    installed_entry.store(nullptr);
    installed_context.store(nullptr);
    if (echo_ != nullptr) echo_->show();
}

void HostedCtrlBreak::release_held_signals() {
    drop_and_let_through(break_signals());
    if (!outside_held_here_empty) {
        drop_and_let_through(outside_held_here);
        outside_held_here_empty = true;
    }
}

}  // namespace talverin
