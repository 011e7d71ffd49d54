// The UART's modem registers against a tty's modem lines, which a
// pseudo-terminal does not have: a fake tty plays them.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hosted/termios_uart.h"

namespace talverin::testing {
namespace {

using Uart = TermiosUart;

struct LineChange {
    int raise;
    int drop;
    friend bool operator==(const LineChange&, const LineChange&) = default;
};

void PrintTo(const LineChange& c, std::ostream* os) { *os << "{raise " << c.raise << ", drop " << c.drop << "}"; }

// Only the modem lines are real; the line is idle and says so.
class FakeModemTty final : public SerialChannel {
public:
    explicit FakeModemTty(std::optional<int> lines) : lines_(lines) {}

    InputRead read_input(std::uint8_t*, std::size_t) override { return {InputResult::NOTHING, 0}; }
    bool write_byte(std::uint8_t) override { return true; }
    bool output_drained() override { return true; }
    void wait_for_input(std::chrono::microseconds) override {}
    void rest(std::chrono::microseconds) override {}
    std::optional<int> modem_lines() override { return lines_; }
    void change_modem_lines(int raise, int drop) override { changes.push_back({raise, drop}); }
    termios line_settings() override {
        termios settings{};
        settings.c_cflag = CS8 | CREAD;
        cfsetospeed(&settings, B9600);
        cfsetispeed(&settings, B9600);
        return settings;
    }
    void apply_line_settings(const termios&) override {}

    std::optional<int> lines_;
    std::vector<LineChange> changes;
};

struct Rig {
    explicit Rig(std::optional<int> lines) {
        auto fake = std::make_unique<FakeModemTty>(lines);
        tty = fake.get();
        uart = std::make_unique<Uart>(std::move(fake), "COM1 fake", notes);
    }
    std::ostringstream notes;
    FakeModemTty* tty;
    std::unique_ptr<Uart> uart;
};

struct McrCase {
    std::uint8_t mcr;
    LineChange change;
};

std::string hex_byte(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

void PrintTo(const McrCase& c, std::ostream* os) { *os << "MCR " << hex_byte(c.mcr); }

class ModemControl : public ::testing::TestWithParam<McrCase> {};

TEST_P(ModemControl, McrDrivesDtrAndRtsAndReadsBackWhole) {
    Rig rig(0);
    rig.uart->write(Uart::MCR, GetParam().mcr);
    EXPECT_EQ(rig.tty->changes, std::vector<LineChange>{GetParam().change});
    EXPECT_EQ(rig.uart->read(Uart::MCR), GetParam().mcr & 0x1F);
}

INSTANTIATE_TEST_SUITE_P(Values, ModemControl,
                         ::testing::Values(McrCase{0x0B, {TIOCM_DTR | TIOCM_RTS, 0}},  // calling the device
                                           McrCase{0x09, {TIOCM_DTR, TIOCM_RTS}},      // RTS dropped
                                           McrCase{0x00, {0, TIOCM_DTR | TIOCM_RTS}},
                                           McrCase{0x02, {TIOCM_RTS, TIOCM_DTR}},
                                           // OUT1, OUT2 and loopback only in the image
                                           McrCase{0x1C, {0, TIOCM_DTR | TIOCM_RTS}},
                                           McrCase{0xE3, {TIOCM_DTR | TIOCM_RTS, 0}}),
                         [](const ::testing::TestParamInfo<McrCase>& param) { return "Mcr" + hex_byte(param.param.mcr); });

TEST(ModemStatus, MsrShowsTheLinesAndWhatChangedSinceTheLastRead) {
    Rig rig(0);
    struct Step {
        int lines;
        std::uint8_t msr;
    };
    const Step steps[] = {
        {TIOCM_CTS | TIOCM_DSR, 0x33},  // the device answers the call
        {TIOCM_CTS | TIOCM_DSR, 0x30},  // deltas are cleared by the read
        {TIOCM_CTS, 0x12},              // DSR dropped: the 0x10 answer
        {TIOCM_CTS | TIOCM_RNG | TIOCM_CAR, 0xD8},
        {TIOCM_CTS, 0x1C},  // RI's trailing edge, DCD dropped
        {0, 0x01},
    };
    // A change shows within a slice's reads, the first read that shows it
    // with its deltas.
    std::uint8_t last = 0;
    for (const Step& step : steps) {
        rig.tty->lines_ = step.lines;
        std::uint8_t msr = last;
        for (unsigned reads = 0; reads <= IdleReads::READS_PER_SLICE + 1 && msr == last; ++reads) {
            msr = rig.uart->read(Uart::MSR);
        }
        EXPECT_EQ(msr, step.msr) << step.lines;
        last = msr;
    }
}

TEST(ModemStatus, TtyWithoutModemLinesShowsThemInactive) {
    Rig rig(std::nullopt);
    EXPECT_EQ(rig.uart->read(Uart::MCR), 0x00);
    EXPECT_EQ(rig.uart->read(Uart::MSR), 0x00);
}

TEST(ModemStatus, ImageStartsFromTheLinesAsFound) {
    Rig rig(TIOCM_DTR | TIOCM_RTS | TIOCM_CTS);
    EXPECT_EQ(rig.uart->read(Uart::MCR), 0x03);
    // CTS was already up when the port was opened: no change to report.
    EXPECT_EQ(rig.uart->read(Uart::MSR), 0x10);
}

}  // namespace
}  // namespace talverin::testing
