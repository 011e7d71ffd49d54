// What each byte sent, and each window waited, costs in calls on the tty:
// a fake tty counts them, and its far end is a card writer whose ACKs
// arrive while the UART waits for input.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hosted/termios_uart.h"

namespace talverin::testing {
namespace {

using Uart = TermiosUart;
using Calls = std::map<std::string, unsigned>;

constexpr std::uint8_t ACK = 0x06;

enum class Answers : std::uint8_t {
    DURING_THE_WAIT,  // each ACK arrives while the UART waits
    AT_ONCE,          // each ACK is there before the UART looks
    ONE_AHEAD,        // a credit ahead: ACKs come two at a time
    TWO_AHEAD,        // two credits ahead: ACKs come three at a time
    NEVER,            // the device has stalled
};

class CountingTty final : public SerialChannel {
public:
    explicit CountingTty(Answers answers) : answers_(answers) {}

    InputRead read_input(std::uint8_t* dest, std::size_t max_bytes) override {
        ++calls["read"];
        return take(dest, max_bytes);
    }
    bool write_byte(std::uint8_t) override {
        ++calls["write"];
        if (answers_ == Answers::AT_ONCE) {
            arrived_.push_back(ACK);
        } else if (answers_ != Answers::NEVER) {
            owed_.push_back(ACK);
        }
        return true;
    }
    bool output_drained() override {
        ++calls["TIOCOUTQ"];
        return drained;
    }
    void wait_for_input(std::chrono::microseconds) override {
        ++calls["ppoll"];
        answer();
    }
    // A tty's read that waits: one call.
    InputRead wait_then_read(std::uint8_t* dest, std::size_t max_bytes, std::chrono::microseconds longest) override {
        ++calls["waiting read"];
        waits.push_back(longest);
        answer();
        return take(dest, max_bytes);
    }
    void rest(std::chrono::microseconds) override { ++calls["nanosleep"]; }
    std::optional<int> modem_lines() override {
        ++calls["TIOCMGET"];
        return TIOCM_CTS;
    }
    void change_modem_lines(int, int) override { ++calls["TIOCMBIS"]; }
    termios line_settings() override {
        termios settings{};
        settings.c_cflag = CS8 | CREAD;
        cfsetospeed(&settings, B38400);
        cfsetispeed(&settings, B38400);
        return settings;
    }
    void apply_line_settings(const termios&) override { ++calls["tcsetattr"]; }

    void credit(unsigned acks) { arrived_.insert(arrived_.end(), acks, ACK); }

    Calls calls;
    // What the tty says of its output queue.
    bool drained = true;
    std::vector<std::chrono::microseconds> waits;  // each waiting read's bound

private:
    InputRead take(std::uint8_t* dest, std::size_t max_bytes) {
        std::size_t count = 0;
        while (count < max_bytes && !arrived_.empty()) {
            dest[count++] = arrived_.front();
            arrived_.pop_front();
        }
        return {count != 0 ? InputResult::GOT_BYTES : InputResult::NOTHING, count};
    }
    void answer() {
        const std::size_t at_least = answers_ == Answers::TWO_AHEAD ? 3 : answers_ == Answers::ONE_AHEAD ? 2 : 1;
        if (owed_.size() < at_least) return;
        arrived_.insert(arrived_.end(), owed_.begin(), owed_.end());
        owed_.clear();
    }

    Answers answers_;
    std::deque<std::uint8_t> arrived_;
    std::deque<std::uint8_t> owed_;
};

struct Rig {
    explicit Rig(Answers answers) {
        auto fake = std::make_unique<CountingTty>(answers);
        tty = fake.get();
        uart = std::make_unique<Uart>(std::move(fake), "COM1 fake", notes);
        // What opening asked is not the run's.
        tty->calls.clear();
    }
    std::ostringstream notes;
    CountingTty* tty;
    std::unique_ptr<Uart> uart;
};

// The serial handshake as the link layer makes it: an ACK, then THRE, then
// the byte. False when it would wait for ever.
bool send_as_the_link_does(Uart& uart, std::uint8_t byte) {
    constexpr unsigned LONGEST = 1'000'000;
    unsigned reads = 0;
    for (;;) {
        if (++reads > LONGEST) return false;
        if ((uart.read(Uart::LSR) & Uart::LSR_DR) == 0) continue;
        if (uart.read(Uart::RBR_THR) == ACK) break;
    }
    while ((uart.read(Uart::LSR) & Uart::LSR_THRE) == 0) {
        if (++reads > LONGEST) return false;
    }
    uart.write(Uart::RBR_THR, byte);
    return true;
}

unsigned total(const Calls& calls) {
    unsigned sum = 0;
    for (const auto& [name, count] : calls) sum += count;
    return sum;
}

struct PerByteCase {
    const char* what;
    Answers answers;
    unsigned most_calls;  // for 100 bytes
};

void PrintTo(const PerByteCase& c, std::ostream* os) { *os << c.what; }

class PerByte : public ::testing::TestWithParam<PerByteCase> {};

TEST_P(PerByte, EachByteCostsTwoCallsAtMostAndNoLineQuery) {
    Rig rig(GetParam().answers);
    // The opening exchange has left the device's first credit (and its
    // next, for a device one ahead).
    rig.tty->credit(GetParam().answers == Answers::TWO_AHEAD ? 3 : GetParam().answers == Answers::ONE_AHEAD ? 2 : 1);
    for (unsigned byte = 0; byte < 100; ++byte) {
        ASSERT_TRUE(send_as_the_link_does(*rig.uart, static_cast<std::uint8_t>(byte))) << byte;
    }
    const Calls& calls = rig.tty->calls;
    EXPECT_EQ(calls.count("TIOCMGET"), 0u);
    EXPECT_EQ(calls.count("nanosleep"), 0u);
    EXPECT_EQ(calls.at("write"), 100u);
    EXPECT_LE(total(calls), GetParam().most_calls);
}

INSTANTIATE_TEST_SUITE_P(Answers, PerByte,
                         ::testing::Values(PerByteCase{"DuringTheWait", Answers::DURING_THE_WAIT, 200},
                                           PerByteCase{"AtOnce", Answers::AT_ONCE, 200},
                                           PerByteCase{"OneAhead", Answers::ONE_AHEAD, 200},
                                           // Credits still waiting when a byte has gone: the
                                           // tty itself is asked whether it has left.
                                           PerByteCase{"TwoAhead", Answers::TWO_AHEAD, 200}),
                         [](const ::testing::TestParamInfo<PerByteCase>& param) { return param.param.what; });

// A device that has stalled: a window of 65,536 LSR reads is 12 waiting
// reads, the answer's of two input waits and 11 more, as long in all as
// 13 input waits, and one look at the output queue; the modem lines are
// never asked.
TEST(Waiting, AStalledWindowIsTwelveWaitingReadsAndNoLineQuery) {
    using std::chrono::microseconds;
    Rig rig(Answers::NEVER);
    rig.tty->credit(1);
    ASSERT_TRUE(send_as_the_link_does(*rig.uart, 0x41));
    rig.tty->calls.clear();
    rig.tty->waits.clear();
    for (unsigned read = 0; read < 65'536; ++read) ASSERT_EQ(rig.uart->read(Uart::LSR) & Uart::LSR_DR, 0);
    EXPECT_EQ(rig.tty->calls, (Calls{{"TIOCOUTQ", 1}, {"waiting read", 12}}));
    std::vector<microseconds> waits(11, microseconds{50'420});
    waits.insert(waits.begin(), microseconds{100'840});
    EXPECT_EQ(rig.tty->waits, waits);
}

// Waiting for the modem lines: a window of 65,536 MSR reads asks the lines
// once at once, then once a slice, after a rest unless the slice's time has
// passed already.
TEST(Waiting, AModemLineWindowAsksTheLinesFourteenTimes) {
    Rig rig(Answers::NEVER);
    rig.uart->write(Uart::MCR, 0x09);
    rig.tty->calls.clear();
    for (unsigned read = 0; read < 65'536; ++read) rig.uart->read(Uart::MSR);
    EXPECT_EQ(rig.tty->calls["TIOCMGET"], 14u);
    EXPECT_LE(rig.tty->calls["nanosleep"], 13u);
    EXPECT_EQ(total(rig.tty->calls), 14u + rig.tty->calls["nanosleep"]);
}


// The card's last byte: an answer after it shows room for another byte
// (THRE), but only the tty can say that the byte itself has left (TEMT),
// however long the answer waits unread.
TEST(Transmitter, AnAnswerMakesRoomButOnlyTheTtySaysTheLastByteHasLeft) {
    Rig rig(Answers::DURING_THE_WAIT);
    rig.tty->credit(1);
    rig.tty->drained = false;
    ASSERT_TRUE(send_as_the_link_does(*rig.uart, 0x04));
    for (unsigned read = 0; read < 100'000; ++read) {
        const std::uint8_t lsr = rig.uart->read(Uart::LSR);
        ASSERT_EQ(lsr & Uart::LSR_TEMT, 0) << "read " << read;
        if (read == 0) {
            EXPECT_EQ(lsr & (Uart::LSR_DR | Uart::LSR_THRE), Uart::LSR_DR | Uart::LSR_THRE);
        }
    }
    rig.tty->drained = true;
    unsigned reads = 1;
    while ((rig.uart->read(Uart::LSR) & Uart::LSR_TEMT) == 0) ASSERT_LT(++reads, 100'000u);
}

}  // namespace
}  // namespace talverin::testing
