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

}  // namespace
}  // namespace talverin::testing
