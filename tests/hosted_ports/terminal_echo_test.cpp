// On a terminal, a Ctrl-C is echoed by the tty (^C) and then told by the
// program itself (its own ^C line): twice. While the program takes Ctrl-C
// for itself, the tty's echo of control characters is off, and it is put
// back however the run ends, a fatal signal included. At the prompt the
// program does not take Ctrl-C itself yet: the tty echoes as it always did,
// and Ctrl-C there still ends the program by SIGINT.

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/pty_pair.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// A user's terminal: cooked, echoing, control characters shown as ^X.
void make_user_terminal(const PtyPair& pty) {
    termios user = pty.settings();
    user.c_lflag |= ICANON | ISIG | ECHO | ECHOCTL;
    user.c_oflag |= OPOST | ONLCR;
    tcsetattr(pty.master(), TCSANOW, &user);
}

bool echoes_control_characters(const PtyPair& pty) {
    return (pty.settings().c_lflag & ECHOCTL) != 0;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// What the terminal shows, read until `text` is in it or `longest` passed.
std::string shown_until(const PtyPair& pty, std::string& shown, const std::string& text,
                        std::chrono::seconds longest = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::uint8_t> bytes = pty.received(20);
        shown.append(bytes.begin(), bytes.end());
    }
    return shown;
}

// The rest of what the terminal shows, once the program has ended.
void drain(const PtyPair& pty, std::string& shown) {
    const std::vector<std::uint8_t> bytes = pty.received(50);
    shown.append(bytes.begin(), bytes.end());
}

class OnATerminal : public ::testing::Test {
protected:
    void SetUp() override { make_user_terminal(pty_); }

    SpawnOptions on_the_terminal() const {
        SpawnOptions options;
        options.stdin_path = options.stdout_path = options.stderr_path = pty_.slave_path();
        options.controlling_terminal = true;
        options.working_dir = TALVERIN_SOURCE_DIR;
        options.core_limit = 0;
        return options;
    }

    // Starts talverin on the terminal and waits for it to wait for a device.
    std::unique_ptr<SpawnedChild> waiting_for_a_device() {
        auto child = std::make_unique<SpawnedChild>(built_program("talverin"), std::vector<std::string>{"examples"},
                                                    on_the_terminal());
        shown_until(pty_, shown_, "Detecting on port.......");
        EXPECT_NE(shown_.find("Detecting on port......."), std::string::npos) << shown_;
        // The hint of no port comes after the detection message.
        shown_until(pty_, shown_, "TALVERIN_COM1=/dev/ttyUSB0");
        return child;
    }

    PtyPair pty_;
    std::string shown_;
};

TEST_F(OnATerminal, CtrlCShowsOneCaretCAndTheEchoComesBack) {
    const auto child = waiting_for_a_device();
    EXPECT_FALSE(echoes_control_characters(pty_)) << "while the program takes Ctrl-C itself";
    pty_.send({0x03});
    const ChildResult result = child->wait();
    drain(pty_, shown_);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(count_of(shown_, "^C"), 1u) << shown_;
    EXPECT_TRUE(echoes_control_characters(pty_));
}

// A fatal signal puts the terminal back as it puts the ports back.
TEST_F(OnATerminal, AFatalSignalPutsTheEchoBack) {
    const auto child = waiting_for_a_device();
    EXPECT_FALSE(echoes_control_characters(pty_));
    child->send(SIGQUIT);
    const ChildResult result = child->wait();
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGQUIT);
    EXPECT_TRUE(echoes_control_characters(pty_));
}

// A run that ends on an error after the handler went in: /C1 names a slot
// without a port, found out once the link is being set up.
TEST_F(OnATerminal, AnErrorExitPutsTheEchoBack) {
    SpawnedChild child(built_program("talverin"), {"/C1", "examples"}, on_the_terminal());
    const ChildResult result = child.wait();
    drain(pty_, shown_);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_NE(shown_.find("Inadequate port designation!"), std::string::npos) << shown_;
    EXPECT_TRUE(echoes_control_characters(pty_));
}

// At the prompt the tty echoes what is typed, Ctrl-C as ^C, and Ctrl-C
// ends the program by SIGINT (130 in the shell).
TEST_F(OnATerminal, AtThePromptTheTtyEchoesAsBefore) {
    SpawnedChild child(built_program("talverin"), {}, on_the_terminal());
    shown_until(pty_, shown_, "press Ctrl-C to exit\r\n");
    shown_until(pty_, shown_, ":", std::chrono::seconds(1));
    EXPECT_TRUE(echoes_control_characters(pty_));
    pty_.send({'a', 'b', 'c'});
    shown_until(pty_, shown_, "abc");
    pty_.send({0x03});
    const ChildResult result = child.wait();
    drain(pty_, shown_);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(count_of(shown_, "^C"), 1u) << shown_;
    EXPECT_TRUE(echoes_control_characters(pty_));
}

}  // namespace
}  // namespace talverin::testing
