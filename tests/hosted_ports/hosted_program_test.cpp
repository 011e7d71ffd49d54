// build/talverin itself with a pseudo-terminal as COM1. A pty has no CTS or
// DSR, so neither detection nor the forced port /C1 can ever see a device
// on it: what can be shown honestly is that the program takes the tty,
// sends nothing down it, and on Ctrl-Break ends with every setting back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/pty_pair.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

struct Outcome {
    bool saw_raw = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program with only COM1 in the table, and presses Ctrl-Break
// once the tty has been put in raw mode (or after a few seconds).
Outcome run_until_raw_then_break(const PtyPair& pty, const std::vector<std::string>& args) {
    TempTree scratch;
    const std::string out_path = scratch.path("out");
    const std::string err_path = scratch.path("err");
    const std::string program = built_program("talverin");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TALVERIN_COM1", pty.slave_path().c_str(), 1);
        for (const char* slot : {"TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1", "TALVERIN_LPT2",
                                 "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
            setenv(slot, "none", 1);
        }
        const int null_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        signal(SIGINT, SIG_DFL);
        if (chdir(TALVERIN_SOURCE_DIR) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!outcome.saw_raw && std::chrono::steady_clock::now() < deadline) {
        outcome.saw_raw = (pty.settings().c_lflag & ICANON) == 0;
        if (!outcome.saw_raw) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The break handler is in by then: the tty is opened after the
    // detection message, which follows the handler's installation.
    kill(pid, SIGINT);
    int status = 0;
    const auto stop_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > stop_by) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = contents(out_path);
    outcome.err = contents(err_path);
    return outcome;
}

class HostedProgramOnPty : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HostedProgramOnPty, TakesTheTtySendsNothingAndPutsItBackOnCtrlBreak) {
    PtyPair pty;
    termios original = pty.settings();
    cfsetospeed(&original, B2400);
    cfsetispeed(&original, B2400);
    original.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &original), 0);
    original = pty.settings();

    const Outcome outcome = run_until_raw_then_break(pty, GetParam());
    EXPECT_TRUE(outcome.saw_raw);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, BANNER + DETECTING + "\n\r^C\n\r");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(pty.received(50), std::vector<std::uint8_t>{});
    const termios after = pty.settings();
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    EXPECT_EQ(after.c_cflag, original.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), speed_t{B2400});
}

INSTANTIATE_TEST_SUITE_P(Ports, HostedProgramOnPty,
                         ::testing::Values(std::vector<std::string>{"examples"},
                                           std::vector<std::string>{"examples", "/C1"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& param) {
                             return param.param.size() == 1 ? std::string("Detection") : std::string("Forced");
                         });

}  // namespace
}  // namespace talverin::testing
