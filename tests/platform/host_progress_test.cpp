// The progress of a transfer on a host, on a clock the test moves: the
// status line's figures and how it is drawn and hidden, and the notices on
// a silent detection and a stalled device.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "platform/linux/host_progress.h"

namespace talverin::testing {
namespace {

using namespace std::chrono_literals;

HostProgress::Clock::time_point fake_now{};
HostProgress::Clock::time_point read_fake_clock() { return fake_now; }

TEST(HostProgress, StatusTextGivesTheShareTheRateAndTheTimeLeft) {
    struct Case {
        std::uint64_t sent, total;
        double rate;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0, "0% 0 of 0 bytes"},
        {1'234'567, 3'000'000, 1'890, "41% 1,234,567 of 3,000,000 bytes, 1,890 B/s, 15:35 left"},
        {0, 67'108'864, 1'920, "0% 0 of 67,108,864 bytes, 1,920 B/s, 9:42:33 left"},
        // Done: no time left to tell.
        {3'449, 3'449, 1'800, "100% 3,449 of 3,449 bytes"},
        // Under a second of samples: no rate yet.
        {999, 1'000, 0, "99% 999 of 1,000 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(HostProgress::status_text(c.sent, c.total, c.rate), c.text);
}

struct Rig {
    explicit Rig(ProgressSettings settings) : progress(err, settings, [] { return "COM1 /dev/ttyUSB0"; }, [] { return 80u; },
                                                       &read_fake_clock) {}
    std::ostringstream err;
    HostProgress progress;
    std::string taken() {
        const std::string text = err.str();
        err.str("");
        return text;
    }
};

ProgressSettings quiet() {
    ProgressSettings settings;
    settings.detection_notice_after = 10s;
    settings.stall_notice_after = 5s;
    return settings;
}

TEST(HostProgress, SilentDetectionIsNoticedOnceWithThePortsTried) {
    Rig rig(quiet());
    rig.progress.detecting();
    fake_now += 9'999ms;
    rig.progress.poll();
    EXPECT_EQ(rig.taken(), "");
    fake_now += 1ms;
    rig.progress.poll();
    rig.progress.poll();
    EXPECT_EQ(rig.taken(),
              "talverin: no card writer has answered for 10 s on COM1 /dev/ttyUSB0; check that it is switched on and "
              "that its cable is in that port; Ctrl-C stops\n");
}

// A pseudo-terminal has no modem lines: checking the device and its cable
// would not help, and the notice says why.
TEST(HostProgress, SilentDetectionSaysWhichPortsCanNeverAnswer) {
    struct Case {
        const char* tried;
        const char* lineless;
        const char* notice;
    };
    const Case cases[] = {
        {"COM1 /dev/pts/3", "COM1 /dev/pts/3",
         "talverin: no card writer has answered for 10 s on COM1 /dev/pts/3; it has no modem lines (a "
         "pseudo-terminal), so no card writer can ever answer there; name the card writer's port with "
         "TALVERIN_COM1..TALVERIN_COM4 or TALVERIN_LPT1..TALVERIN_LPT4; Ctrl-C stops\n"},
        {"COM1 /dev/pts/3, COM2 /dev/pts/4", "COM1 /dev/pts/3, COM2 /dev/pts/4",
         "talverin: no card writer has answered for 10 s on COM1 /dev/pts/3, COM2 /dev/pts/4; they have no modem "
         "lines (a pseudo-terminal), so no card writer can ever answer there; name the card writer's port with "
         "TALVERIN_COM1..TALVERIN_COM4 or TALVERIN_LPT1..TALVERIN_LPT4; Ctrl-C stops\n"},
        {"COM1 /dev/ttyUSB0, COM2 /dev/pts/4", "COM2 /dev/pts/4",
         "talverin: no card writer has answered for 10 s on COM1 /dev/ttyUSB0, COM2 /dev/pts/4; check that it is "
         "switched on and that its cable is in that port; COM2 /dev/pts/4 has no modem lines (a pseudo-terminal), "
         "so no card writer can ever answer there; Ctrl-C stops\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        HostProgress progress(err, quiet(), [&c] { return c.tried; }, {}, &read_fake_clock);
        progress.set_lineless_ports([&c] { return c.lineless; });
        progress.detecting();
        fake_now += 10s;
        progress.poll();
        EXPECT_EQ(err.str(), c.notice) << c.tried;
    }
}

TEST(HostProgress, AStallIsNoticedOnceWithWhereItStandsAndItsEndToo) {
    Rig rig(quiet());
    rig.progress.link_open();
    rig.progress.image(70'345);
    rig.progress.unit_begun();  // a placement record
    rig.progress.placing(345, 70'000, "C:\\SRC\\C.DAT");
    rig.progress.unit_begun();
    rig.progress.unit_bytes(128);
    rig.progress.poll();  // sees the bytes go
    fake_now += 5s;
    rig.progress.poll();
    rig.progress.poll();
    EXPECT_EQ(rig.taken(),
              "talverin: the card writer has taken nothing for 5 s, at unit 2 (C:\\SRC\\C.DAT, 128 of 70,000 "
              "bytes, image offset 473); check the device and its cable; Ctrl-C stops\n");
    rig.progress.unit_bytes(256);
    rig.progress.poll();
    EXPECT_EQ(rig.taken(), "talverin: the card writer is taking bytes again\n");
    fake_now += 4s;
    rig.progress.poll();
    EXPECT_EQ(rig.taken(), "");
}

// The program tells of a unit's data only every 128 bytes, and of the
// first unit (a placement record of 15 bytes) only when it begins: a card
// writer that takes a byte a second moves on the wire all the while.
TEST(HostProgress, ADeviceThatTakesAByteASecondHasNotStalled) {
    Rig rig(quiet());
    std::uint64_t wire = 0;
    rig.progress.set_wire_count([&wire] { return wire; });
    rig.progress.detecting();
    wire = 40;  // detection's and the opening's writes
    rig.progress.link_open();
    rig.progress.image(3'449);
    rig.progress.unit_begun();
    for (int byte = 0; byte < 15; ++byte) {
        fake_now += 1s;
        ++wire;
        rig.progress.poll();
    }
    rig.progress.placing(48, 3'000, "C:\\SRC\\A.DAT");
    rig.progress.unit_begun();
    for (int byte = 0; byte < 100; ++byte) {
        fake_now += 1s;
        ++wire;
        rig.progress.poll();
    }
    EXPECT_EQ(rig.taken(), "");
    // Then it takes nothing more.
    fake_now += 5s;
    rig.progress.poll();
    EXPECT_EQ(rig.taken(),
              "talverin: the card writer has taken nothing for 5 s, at unit 2 (C:\\SRC\\A.DAT, 0 of 3,000 bytes, "
              "image offset 48); check the device and its cable; Ctrl-C stops\n");
    ++wire;
    rig.progress.poll();
    EXPECT_EQ(rig.taken(), "talverin: the card writer is taking bytes again\n");
}

// Once the link's port has said that its device is gone, a stall is that
// loss, already named: no notice sends the user to the cable. A port gone
// while the device was looked for is not the link's.
TEST(HostProgress, NoStallNoticeOnceTheLinksPortIsGone) {
    struct Case {
        const char* what;
        bool gone_while_detecting;
        bool gone_on_the_link;
        std::string notices;
    };
    const Case cases[] = {
        {"gone on the link", false, true, ""},
        {"gone while detecting", true, false,
         "talverin: the card writer has taken nothing for 5 s, at unit 1; check the device and its cable; Ctrl-C "
         "stops\n"},
        {"neither", false, false,
         "talverin: the card writer has taken nothing for 5 s, at unit 1; check the device and its cable; Ctrl-C "
         "stops\n"},
    };
    for (const Case& c : cases) {
        Rig rig(quiet());
        rig.progress.detecting();
        if (c.gone_while_detecting) rig.progress.port_gone();
        rig.progress.link_open();
        rig.progress.unit_begun();
        fake_now += 1s;
        if (c.gone_on_the_link) rig.progress.port_gone();
        rig.progress.poll();
        fake_now += 60s;
        rig.progress.poll();
        EXPECT_EQ(rig.taken(), c.notices) << c.what;
    }
}

// On the console's own terminal the line stands behind the console's cursor
// and goes before the console writes; on a terminal of its own it is
// redrawn in place; in a log it is a line of its own, now and then.
TEST(HostProgress, StatusLineBesideTheConsoleOnItsOwnAndInALog) {
    struct Case {
        const char* what;
        bool terminal, beside;
        std::string drawn, hidden;
    };
    const Case cases[] = {
        {"beside the console", true, true, "\x1b" "7 6% 64 of 1,000 bytes\x1b[K\x1b" "8", "\x1b[K"},
        {"a terminal of its own", true, false, "\r6% 64 of 1,000 bytes\x1b[K", "\r\x1b[K"},
        {"a log", false, false, "talverin: 6% 64 of 1,000 bytes\n", ""},
    };
    for (const Case& c : cases) {
        ProgressSettings settings = quiet();
        settings.status_line = true;
        settings.terminal = c.terminal;
        settings.beside_console = c.beside;
        Rig rig(settings);
        rig.progress.link_open();
        rig.progress.image(1'000);
        rig.progress.placing(48, 1'000, nullptr);
        rig.progress.unit_begun();
        rig.progress.show(20);
        rig.progress.unit_bytes(64);
        rig.progress.poll();
        EXPECT_EQ(rig.taken(), c.drawn) << c.what;
        rig.progress.hide();
        EXPECT_EQ(rig.taken(), c.hidden) << c.what;
        fake_now += 10ms;
        rig.progress.unit_bytes(128);
        rig.progress.poll();  // hidden by the console: back at once on a terminal
        EXPECT_EQ(rig.taken().empty(), !c.terminal) << c.what;
    }
}

// Notices written to a guarded stream (the platform's stderr) hide the line
// first, so a notice is never written into it.
TEST(HostProgress, OtherWritesToTheGuardedStreamHideTheLineFirst) {
    ProgressSettings settings = quiet();
    settings.status_line = settings.terminal = true;
    std::ostringstream err;
    {
        HostProgress progress(err, settings, {}, {}, &read_fake_clock);
        progress.guard(err);
        progress.link_open();
        progress.image(100);
        progress.placing(48, 100, nullptr);
        progress.unit_begun();
        progress.unit_bytes(64);
        progress.poll();
        err << "talverin: a notice\n";
        progress.done();
    }
    EXPECT_EQ(err.str(),
              "\r64% 64 of 100 bytes\x1b[K"
              "\r\x1b[K"
              "talverin: a notice\n"
              "\r100% 100 of 100 bytes\x1b[K"
              "\r\x1b[K");
}

}  // namespace
}  // namespace talverin::testing
