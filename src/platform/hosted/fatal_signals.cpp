#include "platform/hosted/fatal_signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <atomic>

namespace talverin {
namespace {

// From outside: blocked on the way out, with the break key's.
constexpr int OUTSIDE_SIGNALS[] = {SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGALRM, SIGSTKFLT,
                                   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
// The program's own faults: never blocked.
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// The fixed ones, then the real-time signals, whose numbers are known only
// at run time.
template <class Each>
void for_each_fatal_signal(Each each) {
    for (const int number : OUTSIDE_SIGNALS) each(number);
    for (const int number : FAULT_SIGNALS) each(number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) each(number);
}

// Crash signals: whoever handles one means to end the process with it,
// so the ports are put back before it is handed on.
bool is_crash_signal(int number) {
    for (const int fault : FAULT_SIGNALS) {
        if (fault == number) return true;
    }
    return number == SIGABRT;
}

// Per signal, filled before its handler goes in and read by the handler.
struct Taken {
    bool ours = false;
    bool hands_on = false;
    struct sigaction found {};
};
Taken taken[NSIG];

std::atomic<PutBackFunction> armed_put_back{nullptr};
static_assert(std::atomic<PutBackFunction>::is_always_lock_free, "read from a signal handler");

// A stack for the handler when the thread has none: a stack overflow's
// SIGSEGV cannot run a handler on the stack it overflowed.
constexpr std::size_t OWN_STACK_SIZE = 64 * 1024;
alignas(16) char own_stack[OWN_STACK_SIZE];
bool own_stack_set = false;

[[noreturn]] void end_by_default(int number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    // Held until this handler lets it through: then the default action,
    // on a signal from outside as on a fault.
    raise(number);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, number);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    // Not reached for a signal whose default ends the process.
    _exit(128 + number);
}

extern "C" void on_fatal_signal(int number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const PutBackFunction put_back = armed_put_back.load();
    if (put_back != nullptr) put_back();
    const Taken& slot = taken[number];
    if (!slot.hands_on) end_by_default(number);
    if ((slot.found.sa_flags & SA_SIGINFO) != 0) {
        slot.found.sa_sigaction(number, info, context);
    } else {
        slot.found.sa_handler(number);
    }
    errno = saved_errno;
}

sigset_t held_while_handling() {
    sigset_t set;
    sigemptyset(&set);
    add_outside_fatal_signals(set);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, number);
    return set;
}

void set_own_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    stack_t own{};
    own.ss_sp = own_stack;
    own.ss_size = sizeof own_stack;
    own_stack_set = sigaltstack(&own, nullptr) == 0;
}

void drop_own_stack() {
    if (!own_stack_set) return;
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    // Refused while a handler runs on it: then it stays.
    if (sigaltstack(&none, nullptr) == 0) own_stack_set = false;
}

}  // namespace

void add_outside_fatal_signals(sigset_t& set) {
    for (const int number : OUTSIDE_SIGNALS) sigaddset(&set, number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
}

void arm_fatal_signals(PutBackFunction put_back) {
    if (armed_put_back.load() != nullptr) return;
    armed_put_back.store(put_back);
    set_own_stack();
    const sigset_t held = held_while_handling();
    for_each_fatal_signal([&held](int number) {
        Taken& slot = taken[number];
        if (sigaction(number, nullptr, &slot.found) != 0) return;
        const bool handled = (slot.found.sa_flags & SA_SIGINFO) != 0 || slot.found.sa_handler != SIG_DFL;
        const bool ignored = (slot.found.sa_flags & SA_SIGINFO) == 0 && slot.found.sa_handler == SIG_IGN;
        if (ignored || (handled && !is_crash_signal(number))) return;
        slot.hands_on = handled;
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_mask = held;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        slot.ours = sigaction(number, &action, nullptr) == 0;
    });
}

void disarm_fatal_signals() {
    if (armed_put_back.load() == nullptr) return;
    for_each_fatal_signal([](int number) {
        Taken& slot = taken[number];
        if (slot.ours) sigaction(number, &slot.found, nullptr);
        slot = Taken{};
    });
    drop_own_stack();
    armed_put_back.store(nullptr);
}

}  // namespace talverin
