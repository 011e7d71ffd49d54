#include "platform/hosted/hosted_ctrl_break.h"

#include <atomic>

namespace talverin {
namespace {

std::atomic<void (*)(void*)> installed_entry{nullptr};
std::atomic<void*> installed_context{nullptr};

extern "C" void on_break_signal(int) {
    const auto entry = installed_entry.load();
    if (entry != nullptr) entry(installed_context.load());
}

}  // namespace

HostedCtrlBreak::HostedCtrlBreak() {
    sigaction(SIGINT, nullptr, &original_int_);
    sigaction(SIGTERM, nullptr, &original_term_);
    sigaction(SIGHUP, nullptr, &original_hup_);
}

HostedCtrlBreak::~HostedCtrlBreak() {
    restore_original_actions();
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
}

void HostedCtrlBreak::restore_original_actions() {
    sigaction(SIGINT, &original_int_, nullptr);
    sigaction(SIGTERM, &original_term_, nullptr);
    sigaction(SIGHUP, &original_hup_, nullptr);
    installed_entry.store(nullptr);
    installed_context.store(nullptr);
}

}  // namespace talverin
