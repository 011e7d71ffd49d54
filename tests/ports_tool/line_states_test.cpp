// The line states talverin-ports shows, decoded from TIOCMGET's bits and
// the parallel status register, and their text.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>

#include "ports/line_states.h"
#include "ports/survey_text.h"

namespace talverin::testing {
namespace {

using namespace ports;

// Sets just the state and the lines and leaves the rest of the report at its defaults, which is
// all that lines_text needs from the tests below.
SlotReport present_with(const LineReading& lines) {
    SlotReport report;
    report.state = SlotState::PRESENT;
    report.lines = lines;
    return report;
}

// Each line alone: only it is on, in the order shown.
TEST(LineStates, EachModemLineIsItsOwnBit) {
    struct Case {
        int bit;
        const char* line;
    };
    const Case cases[] = {{TIOCM_CTS, "CTS"}, {TIOCM_DSR, "DSR"}, {TIOCM_CAR, "DCD"},
                          {TIOCM_RNG, "RI"},  {TIOCM_DTR, "DTR"}, {TIOCM_RTS, "RTS"}};
    for (const Case& c : cases) {
        // Bits that are no modem line's change nothing.
        const auto states = serial_line_states(c.bit | TIOCM_LE | TIOCM_ST | TIOCM_SR);
        // Comparing on with the name test checks both ways at once: for TIOCM_CTS the state named
        // CTS must be on, and a state of another name that is on fails too.
        for (const LineState& state : states) EXPECT_EQ(state.on, state.name == c.line) << c.line << " " << state.name;
    }
}

// The pin levels: bits 3-6 as they are, bit 7 (BUSY) inverted, bits 0-2
// no line's.
TEST(LineStates, StatusRegisterGivesPinLevelsWithBusyInverted) {
    struct Case {
        std::uint8_t status;
        const char* text;
    };
    // 0x87 is 1000 0111: bit 7 is set, so BUSY is low, bits 3-6 are clear, so the other four are
    // low, and the set bits 0-2 show nowhere. The last four cases keep bit 7 set and add one bit
    // each: 6 for ACK, 5 for PAPER-OUT, 4 for SELECT, 3 for ERROR.
    const Case cases[] = {
        {0x78, "BUSY high, ACK high, PAPER-OUT high, SELECT high, ERROR high"},  // nothing driving: pull-ups
        {0x87, "BUSY low, ACK low, PAPER-OUT low, SELECT low, ERROR low"},
        {0xF8, "BUSY low, ACK high, PAPER-OUT high, SELECT high, ERROR high"},
        {0x00, "BUSY high, ACK low, PAPER-OUT low, SELECT low, ERROR low"},
        {0xC0, "BUSY low, ACK high, PAPER-OUT low, SELECT low, ERROR low"},
        {0xA0, "BUSY low, ACK low, PAPER-OUT high, SELECT low, ERROR low"},
        {0x90, "BUSY low, ACK low, PAPER-OUT low, SELECT high, ERROR low"},
        {0x88, "BUSY low, ACK low, PAPER-OUT low, SELECT low, ERROR high"},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const LineState& state : parallel_line_states(c.status)) {
            text += (text.empty() ? "" : ", ") + std::string(state.name) + " " + std::string(parallel_word(state.on));
        }
        // Widened to int, because a stream prints a uint8_t as a character and not as a number.
        EXPECT_EQ(text, c.text) << int{c.status};
    }
}

TEST(LineStates, LinesLineOfAPresentSlot) {
    struct Case {
        LineReading lines;
        const char* text;
    };
    // Modem bits of 0 are a reading with all lines off, while two empty optionals mean nothing was
    // read and the reason is shown instead. 0x5F is 0101 1111: bit 7 clear gives BUSY high, and
    // bit 5 clear gives PAPER-OUT low.
    const Case cases[] = {
        {{TIOCM_CTS | TIOCM_CAR | TIOCM_DTR, std::nullopt, "TIOCMGET", ""},
         "lines (TIOCMGET): CTS on, DSR off, DCD on, RI off; DTR on, RTS off"},
        {{0, std::nullopt, "/proc/tty/driver/serial", ""},
         "lines (/proc/tty/driver/serial): CTS off, DSR off, DCD off, RI off; DTR off, RTS off"},
        {{std::nullopt, 0x5F, "PPRSTATUS", ""},
         "lines (PPRSTATUS 0x5F): BUSY high, ACK high, PAPER-OUT low, SELECT high, ERROR high"},
        {{std::nullopt, std::nullopt, "", "the tty has no modem lines"}, "lines not read: the tty has no modem lines"},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_text(present_with(c.lines)), c.text);
    // The lines are those of the first case, which gave a text above, so the state alone must
    // silence them.
    SlotReport absent = present_with(cases[0].lines);
    absent.state = SlotState::ABSENT;
    EXPECT_EQ(lines_text(absent), "");
}

}  // namespace
}  // namespace talverin::testing
