// --watch: the lines read again after each rest, the rest of the table as
// the survey found it; a change redraws the terminal, or adds a line to
// any other output. Time is the test's: the rests are counted, not slept.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <sstream>

#include "ports/line_watch.h"
#include "ports/survey_text.h"

namespace talverin::testing {
namespace {

using namespace ports;

// Gives its readings in turn, the last for ever.
class PlayedLines final : public LineReader {
public:
    // The list must not be empty, since read() indexes it unchecked; present() below makes a
    // reader only for a list that has something in it.
    explicit PlayedLines(std::vector<LineReading> readings) : readings_(std::move(readings)) {}
    LineReading read() override {
        ++reads;
        const LineReading reading = readings_[next_];
        // Stops at the last index: three readings and five calls give readings 0, 1, 2, 2, 2, so a
        // watch may go on longer than its script.
        if (next_ + 1 < readings_.size()) ++next_;
        return reading;
    }
    // Counts calls and not distinct readings, so a test can tell a line that was read and had not
    // changed from one that was not read.
    unsigned reads = 0;

private:
    std::vector<LineReading> readings_;
    std::size_t next_ = 0;
};

LineReading modem(int bits) {
    return {bits, std::nullopt, "TIOCMGET", ""};
}

// first is what the survey is taken to have found, later is what the reader gives during the
// watch. An empty later leaves the slot without a reader.
SurveyedSlot present(const std::string& name, PortKind kind, const LineReading& first,
                     std::vector<LineReading> later) {
    SurveyedSlot slot;
    slot.report.setting.name = name;
    slot.report.setting.kind = kind;
    slot.report.setting.path = "/dev/fake" + name;
    slot.report.state = SlotState::PRESENT;
    slot.report.lines = first;
    if (!later.empty()) slot.reader = std::make_unique<PlayedLines>(std::move(later));
    return slot;
}

struct Watched {
    std::vector<SurveyedSlot> slots;
    std::ostringstream out;
    unsigned rests = 0;

    void watch(bool terminal, unsigned rests_before_stop) {
        // Nothing but the count of rests ends the watch: the stop question turns true once rests
        // reaches the limit, and the rest function is the one place that raises it.
        const WatchSeams seams{[this, rests_before_stop] { return rests >= rests_before_stop; },
                               [this](std::chrono::milliseconds span) {
                                   // Checks the span asked for at each rest, as no real time
                                   // passes that could show it.
                                   EXPECT_EQ(span, WATCH_INTERVAL);
                                   ++rests;
                               }};
        watch_lines(slots, out, terminal, seams);
    }
};

// COM1's first later reading equals the survey's, so it is no change; the second adds CTS and the
// third DSR, which makes two changes. LPT1 reads 0x78 again and again, and COM2 has neither a path
// nor a reader, so the watch must cope with a slot that cannot be read.
Watched cable_plugged_in() {
    Watched watched;
    watched.slots.push_back(present("COM1", PortKind::SERIAL, modem(TIOCM_DTR | TIOCM_RTS),
                                    {modem(TIOCM_DTR | TIOCM_RTS), modem(TIOCM_DTR | TIOCM_RTS | TIOCM_CTS),
                                     modem(TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR)}));
    watched.slots.push_back(present("LPT1", PortKind::PARALLEL, {std::nullopt, 0x78, "PPRSTATUS", ""},
                                    {{std::nullopt, 0x78, "PPRSTATUS", ""}}));
    SurveyedSlot empty;
    empty.report.setting.name = "COM2";
    watched.slots.push_back(std::move(empty));
    return watched;
}

TEST(LineWatch, AnyOtherOutputGetsTheTableOnceThenALinePerChange) {
    Watched watched = cable_plugged_in();
    // Taken before the watch, so that it holds the first readings whatever the watch does to the
    // slots.
    const std::string table = survey_text(watched.slots);
    watched.watch(false, 5);
    EXPECT_EQ(watched.out.str(), table +
                                     "COM1 lines (TIOCMGET): CTS on, DSR off, DCD off, RI off; DTR on, RTS on\n"
                                     "COM1 lines (TIOCMGET): CTS on, DSR on, DCD off, RI off; DTR on, RTS on\n");
    // Read after every rest but the one that ended the watch.
    EXPECT_EQ(dynamic_cast<PlayedLines&>(*watched.slots[0].reader).reads, 4u);
    // LPT1 adds no line to the output but is read as often as COM1: of five rests the fifth ends
    // the watch, which leaves four readings.
    EXPECT_EQ(dynamic_cast<PlayedLines&>(*watched.slots[1].reader).reads, 4u);
}

TEST(LineWatch, ATerminalIsRedrawnInPlaceAtEachChangeOnly) {
    Watched watched = cable_plugged_in();
    // Six rests give five readings of COM1, the last two of them repeats of the third, so the
    // longer watch must add no drawing.
    watched.watch(true, 6);
    const std::string out = watched.out.str();
    // Each search starts one character after the last hit, and ends when find returns npos.
    const auto count = [&out](const std::string& text) {
        std::size_t found = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
        return found;
    };
    // The whole screen is erased before the first drawing; the home sequence then starts that
    // drawing as it does the later ones.
    EXPECT_TRUE(out.starts_with("\x1b[2J\x1b[H"));
    // The first drawing and one for each of the two changes.
    EXPECT_EQ(count("\x1b[H"), 3u);
    // Erasing from the cursor to the end of the screen closes a drawing. The opening ESC[2J is not
    // counted here, since its 2 stands between the bracket and the J.
    EXPECT_EQ(count("\x1b[J"), 3u);
    EXPECT_EQ(count("talverin-ports: the lines, read 10 times a second; Ctrl-C ends"), 3u);
    // A drawing begins with the home sequence, so the text from the last one on is the last
    // drawing.
    const std::string last = out.substr(out.rfind("\x1b[H"));
    EXPECT_NE(last.find("CTS on, DSR on"), std::string::npos);
    // ESC[K erases the rest of the row, so that a shorter text drawn over a longer one leaves none
    // of it behind.
    EXPECT_NE(last.find("  empty\x1b[K\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\x1b[J\n"));
}

TEST(LineWatch, StoppedBeforeTheFirstRestReadsNothingAgain) {
    Watched watched = cable_plugged_in();
    watched.watch(false, 0);
    // With a limit of 0 the stop question is true at once, so it must be asked before the first
    // rest; the table is still written.
    EXPECT_EQ(watched.out.str(), survey_text(watched.slots));
    EXPECT_EQ(watched.rests, 0u);
    EXPECT_EQ(dynamic_cast<PlayedLines&>(*watched.slots[0].reader).reads, 0u);
}

}  // namespace
}  // namespace talverin::testing
