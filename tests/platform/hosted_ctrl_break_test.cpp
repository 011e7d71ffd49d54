// The hosted break key: SIGINT, and SIGTERM/SIGHUP once installed, reach the
// program's handler; everything is put back afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "platform/hosted/hosted_ctrl_break.h"

namespace talverin::testing {
namespace {

std::atomic<int> handler_runs{0};
void count_break(void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

bool is_blocked(int signal_number) {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal_number) == 1;
}

bool is_pending(int signal_number) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal_number) == 1;
}

void (*current_action(int signal_number))(int) {
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler;
}

TEST(HostedCtrlBreak, SignalsRunTheInstalledHandlerAndAreRestored) {
    // A harmless disposition to come back to, so a stray SIGINT kills nothing.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    handler_runs = 0;
    {
        HostedCtrlBreak ctrl_break;
        EXPECT_EQ(ctrl_break.handler(), BreakVector{});
        const BreakVector vector{count_break, &handler_runs};
        ctrl_break.set_handler(vector);
        EXPECT_EQ(ctrl_break.handler(), vector);
        std::raise(SIGINT);
        std::raise(SIGTERM);
        std::raise(SIGHUP);
        EXPECT_EQ(handler_runs.load(), 3);

        // Taken away on the way out: held from then on, so none can end
        // the process before its ports are back.
        ctrl_break.set_handler(BreakVector{});
        EXPECT_EQ(current_action(SIGINT), SIG_IGN);
        EXPECT_EQ(current_action(SIGTERM), SIG_IGN);
        std::raise(SIGINT);
        EXPECT_EQ(handler_runs.load(), 3);
        EXPECT_TRUE(is_blocked(SIGTERM));
        EXPECT_TRUE(is_pending(SIGINT));

        // A new run lets them through again, without the old one's.
        ctrl_break.set_handler(vector);
        EXPECT_FALSE(is_blocked(SIGHUP));
        EXPECT_EQ(handler_runs.load(), 3);
        // Left installed: the end of the hosted platform puts it back.
    }
    EXPECT_EQ(current_action(SIGINT), SIG_IGN);
    EXPECT_EQ(current_action(SIGHUP), SIG_IGN);
    EXPECT_TRUE(is_blocked(SIGINT));
    std::raise(SIGHUP);
    HostedCtrlBreak::release_held_signals();
    EXPECT_FALSE(is_pending(SIGHUP));
    EXPECT_FALSE(is_blocked(SIGINT));
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

// The way out holds the other fatal signals from outside too, so none can
// cut the restores short or change the exit code; the faults of the
// program's own instructions are never held, since one that comes while
// blocked ends the process with nothing put back. A mask the program was
// started with stays as it was.
TEST(HostedCtrlBreak, TheWayOutHoldsTheFatalSignalsFromOutsideButNeverTheFaults) {
    const int outside[] = {SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGABRT, SIGRTMIN, SIGRTMAX};
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    sigset_t started_with;
    sigemptyset(&started_with);
    sigaddset(&started_with, SIGUSR2);
    sigprocmask(SIG_BLOCK, &started_with, nullptr);
    handler_runs = 0;
    {
        HostedCtrlBreak ctrl_break;
        ctrl_break.set_handler(BreakVector{count_break, &handler_runs});
        for (const int number : outside) EXPECT_FALSE(is_blocked(number)) << number;
        ctrl_break.set_handler(BreakVector{});
        for (const int number : outside) {
            // Raised only when held, so that this process lives on.
            ASSERT_TRUE(is_blocked(number)) << number;
            std::raise(number);
            EXPECT_TRUE(is_pending(number)) << number;
        }
        for (const int number : faults) EXPECT_FALSE(is_blocked(number)) << number;
    }
    HostedCtrlBreak::release_held_signals();
    for (const int number : outside) {
        EXPECT_FALSE(is_pending(number)) << number;
        EXPECT_FALSE(is_blocked(number)) << number;
    }
    EXPECT_TRUE(is_blocked(SIGUSR2));
    sigprocmask(SIG_UNBLOCK, &started_with, nullptr);
    EXPECT_EQ(handler_runs.load(), 0);
}

}  // namespace
}  // namespace talverin::testing
