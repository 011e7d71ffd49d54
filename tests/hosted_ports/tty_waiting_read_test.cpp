// The tty's waiting read on a pseudo-terminal: the wait for an answer and
// its read are one call that a byte, the tty's bound or a signal ends, and
// what the line does meanwhile (bytes, a hang-up, a full output queue)
// reads as it did with a poll before each read. The test holds the master.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hosted/idle_reads.h"
#include "platform/hosted/tty_channel.h"
#include "support/pty_pair.h"

namespace talverin::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t ACK = 0x06;
constexpr auto ANSWER_WAIT = IdleReads::ANSWER_WAIT;
constexpr auto INPUT_WAIT = IdleReads::INPUT_WAIT;

std::unique_ptr<TtyChannel> attached(const PtyPair& pty) {
    const int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::string refusal;
    return TtyChannel::attach(fd, refusal);
}

// Waits of `longest` until something comes, 5 s at most.
InputRead wait_for_something(TtyChannel& tty, std::uint8_t* dest, std::size_t max, std::chrono::microseconds longest) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        const InputRead got = tty.wait_then_read(dest, max, longest);
        if (got.result != InputResult::NOTHING || std::chrono::steady_clock::now() > give_up) return got;
    }
}

struct WaitCase {
    const char* what;
    std::chrono::microseconds longest;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.what; }

class Waits : public ::testing::TestWithParam<WaitCase> {};

// A byte written while the channel waits ends the wait and is read by it,
// with what came alongside.
TEST_P(Waits, BytesThatComeDuringTheWaitAreReadByIt) {
    PtyPair pty;
    auto tty = attached(pty);
    ASSERT_NE(tty, nullptr);
    std::thread far_end([&pty] {
        std::this_thread::sleep_for(20ms);
        pty.send({ACK, 0x41});
    });
    std::uint8_t got[16] = {};
    const InputRead read = wait_for_something(*tty, got, sizeof got, GetParam().longest);
    far_end.join();
    ASSERT_EQ(read.result, InputResult::GOT_BYTES);
    std::vector<std::uint8_t> bytes(got, got + read.count);
    if (bytes.size() == 1) {
        const InputRead rest = tty->read_input(got, sizeof got);
        ASSERT_EQ(rest.result, InputResult::GOT_BYTES);
        bytes.insert(bytes.end(), got, got + rest.count);
    }
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{ACK, 0x41}));
}

// A wait that nothing ends returns nothing and leaves the line as it was:
// a read that must not wait finds nothing, then what has come since.
TEST_P(Waits, AWaitThatNothingEndsLeavesTheLineAsItWas) {
    PtyPair pty;
    auto tty = attached(pty);
    ASSERT_NE(tty, nullptr);
    std::uint8_t got[16] = {};
    EXPECT_EQ(tty->wait_then_read(got, sizeof got, GetParam().longest).result, InputResult::NOTHING);
    EXPECT_EQ(tty->read_input(got, sizeof got).result, InputResult::NOTHING);
    pty.send({0x01, 0x02, 0x03});
    const InputRead read = wait_for_something(*tty, got, sizeof got, GetParam().longest);
    ASSERT_EQ(read.result, InputResult::GOT_BYTES);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + read.count), (std::vector<std::uint8_t>{0x01, 0x02, 0x03}));
    EXPECT_TRUE(tty->write_byte(0x42));
    EXPECT_EQ(pty.received(), (std::vector<std::uint8_t>{0x42}));
}

// A far end that goes (a closed master, as an unplugged adapter) is lost
// to the waits and to the reads that must not wait, whether it goes while
// nothing waits or during a wait.
TEST_P(Waits, AHungUpLineIsLostToWaitsAndReads) {
    PtyPair pty;
    auto tty = attached(pty);
    ASSERT_NE(tty, nullptr);
    std::uint8_t got[16] = {};
    ASSERT_EQ(tty->wait_then_read(got, sizeof got, GetParam().longest).result, InputResult::NOTHING);
    pty.close_master();
    EXPECT_EQ(wait_for_something(*tty, got, sizeof got, GetParam().longest).result, InputResult::LOST);
    EXPECT_EQ(tty->wait_then_read(got, sizeof got, GetParam().longest).result, InputResult::LOST);
    EXPECT_EQ(tty->read_input(got, sizeof got).result, InputResult::LOST);
    EXPECT_FALSE(tty->write_byte(0x41));
}

INSTANTIATE_TEST_SUITE_P(Bounds, Waits,
                         ::testing::Values(WaitCase{"AnswerWait", ANSWER_WAIT}, WaitCase{"InputWait", INPUT_WAIT}),
                         [](const ::testing::TestParamInfo<WaitCase>& param) { return param.param.what; });

// A line that hangs up while the answer is awaited ends that wait.
TEST(WaitingRead, AHangUpDuringTheWaitEndsIt) {
    PtyPair pty;
    auto tty = attached(pty);
    ASSERT_NE(tty, nullptr);
    std::uint8_t got[16] = {};
    ASSERT_EQ(tty->wait_then_read(got, sizeof got, ANSWER_WAIT).result, InputResult::NOTHING);
    std::thread far_end([&pty] {
        std::this_thread::sleep_for(20ms);
        pty.close_master();
    });
    const InputRead read = wait_for_something(*tty, got, sizeof got, ANSWER_WAIT);
    far_end.join();
    EXPECT_EQ(read.result, InputResult::LOST);
}

std::atomic<int> signals_seen{0};
void count_signal(int) { ++signals_seen; }

// Once reads wait, so do writes, until there is room: a far end that
// reads nothing must not keep a signal (the break key) from ending the
// write, or the run could not be stopped.
TEST(WaitingRead, AWriteThatWaitsForRoomGivesWayToASignal) {
    PtyPair pty;
    auto tty = attached(pty);
    ASSERT_NE(tty, nullptr);
    // The master reads nothing: the queue towards it fills, until a while
    // later it still takes nothing more.
    const std::vector<std::uint8_t> chunk(4096, 0x55);
    for (int round = 0; round < 100; ++round) {
        std::size_t taken = 0;
        for (;;) {
            const ssize_t put = write(tty->fd(), chunk.data(), chunk.size());
            if (put < 0) break;
            taken += static_cast<std::size_t>(put);
        }
        ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
        if (taken == 0 && round > 0) break;
        std::this_thread::sleep_for(20ms);
    }
    std::uint8_t got[16] = {};
    ASSERT_EQ(tty->wait_then_read(got, sizeof got, ANSWER_WAIT).result, InputResult::NOTHING);

    struct sigaction count {};
    count.sa_handler = count_signal;
    sigemptyset(&count.sa_mask);
    count.sa_flags = 0;  // as the break key's handler: no SA_RESTART
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &count, &before), 0);
    std::atomic<bool> written{false};
    const pthread_t writer = pthread_self();
    std::thread presser([&] {
        // Again and again: a write that went back to waiting would hang.
        for (int i = 0; i < 100 && !written; ++i) {
            std::this_thread::sleep_for(50ms);
            if (!written) pthread_kill(writer, SIGUSR1);
        }
    });
    EXPECT_TRUE(tty->write_byte(0x41));
    written = true;
    presser.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_GE(signals_seen.load(), 1);
}

}  // namespace
}  // namespace talverin::testing
