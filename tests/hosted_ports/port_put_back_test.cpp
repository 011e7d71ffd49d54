// The put-back that a signal ending the process does for the ports still
// held: armed only while a port is held, harmless to a process that goes
// on after its runs (as this one does), never another process's business.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/hosted/port_put_back.h"
#include "platform_hosted/temp_tree.h"

namespace talverin::testing {
namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct sigaction action_of(int signal_number) {
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    return action;
}

bool same_action(const struct sigaction& a, const struct sigaction& b) {
    if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
    return (a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

extern "C" void tests_own_handler(int) {}

// Set for one test, then as they were.
class SignalActions : public ::testing::Test {
protected:
    void SetUp() override {
        for (const int number : CHANGED) sigaction(number, nullptr, &before_[number]);
        std::signal(SIGUSR1, SIG_IGN);
        std::signal(SIGUSR2, SIG_DFL);
        std::signal(SIGALRM, tests_own_handler);
    }
    void TearDown() override {
        for (const int number : CHANGED) sigaction(number, &before_[number], nullptr);
    }

    static constexpr int CHANGED[] = {SIGUSR1, SIGUSR2, SIGALRM};
    struct sigaction before_[NSIG] {};
};

TEST_F(SignalActions, ArmedWhileAPortIsHeldAndAsFoundOnceNoneIs) {
    const struct sigaction found_segv = action_of(SIGSEGV);
    const struct sigaction found_quit = action_of(SIGQUIT);
    ASSERT_EQ(found_quit.sa_handler, SIG_DFL);
    TempTree scratch;
    scratch.file("attribute", "1\n");
    {
        PortPutBack first = PortPutBack::sysfs_text(scratch.path("attribute"), "16\n");
        PortPutBack second = PortPutBack::sysfs_text(scratch.path("attribute"), "16\n");
        ASSERT_TRUE(first.held());
        const struct sigaction ours = action_of(SIGQUIT);
        EXPECT_FALSE(same_action(ours, found_quit));
        EXPECT_TRUE(same_action(action_of(SIGUSR2), ours));
        // A fault goes to the put-back first, handled already (by a
        // sanitizer's runtime) or not.
        EXPECT_TRUE(same_action(action_of(SIGSEGV), ours));
        // Ignored stays ignored; the program's own handler stays.
        EXPECT_EQ(action_of(SIGUSR1).sa_handler, SIG_IGN);
        EXPECT_EQ(action_of(SIGALRM).sa_handler, tests_own_handler);
        first.release();
        EXPECT_TRUE(same_action(action_of(SIGQUIT), ours)) << "one port is still held";
    }
    EXPECT_TRUE(same_action(action_of(SIGQUIT), found_quit));
    EXPECT_TRUE(same_action(action_of(SIGSEGV), found_segv));
    EXPECT_EQ(action_of(SIGUSR2).sa_handler, SIG_DFL);
    EXPECT_EQ(action_of(SIGUSR1).sa_handler, SIG_IGN);
    EXPECT_EQ(action_of(SIGALRM).sa_handler, tests_own_handler);
    // Put back as usual, nothing was written.
    EXPECT_EQ(contents(scratch.path("attribute")), "1\n");
}

// What a child forked from a process holding ports (and not yet running
// another program) does with a signal is not the parent's ports' concern.
TEST_F(SignalActions, AForkedChildLeavesItsParentsPortsAlone) {
    TempTree scratch;
    scratch.file("attribute", "1\n");
    PortPutBack held = PortPutBack::sysfs_text(scratch.path("attribute"), "16\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        raise(SIGUSR2);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2) << "status " << status;
    EXPECT_EQ(contents(scratch.path("attribute")), "1\n");
}

// Each record once, in the child that holds it, then the signal's own end.
TEST_F(SignalActions, ASignalPutsBackWhatIsHeldAndEndsTheProcessByIt) {
    TempTree scratch;
    scratch.file("kept", "1\n");
    scratch.file("released", "1\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PortPutBack kept = PortPutBack::sysfs_text(scratch.path("kept"), "16\n");
        PortPutBack released = PortPutBack::sysfs_text(scratch.path("released"), "16\n");
        released.release();
        raise(SIGUSR2);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2) << "status " << status;
    EXPECT_EQ(contents(scratch.path("kept")), "16\n");
    EXPECT_EQ(contents(scratch.path("released")), "1\n");
}

}  // namespace
}  // namespace talverin::testing
