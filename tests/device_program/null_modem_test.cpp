// The device's side of a null-modem cable with its modem lines, which no
// pty has: the whole program runs here with its COM1 on one end of an
// in-memory cable, through the termios-backed UART as on a real tty, and
// the device serves the other end as it serves a tty with modem lines.
// The cable crosses the lines as a null-modem cable does (the PC's RTS to
// the device's CTS, its DTR to DSR and DCD, and back) and carries the
// bytes over a socket pair. Detection must find the device whether the
// PC's tty came with DTR and RTS up (as the kernel raises them on open) or
// down, and whichever MCR the PC puts back before its ENQ; the card must
// be the one talverin-sim's card writer assembles.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "device/card_writer.h"
#include "device_line/serve_pc.h"
#include "device_program/device_rig.h"
#include "hosted_ports/scoped_env.h"
#include "platform/hosted/termios_uart.h"
#include "support/examples_break.h"
#include "support/hosted_run.h"

namespace talverin::testing {
namespace {

timespec timespec_of(std::chrono::microseconds span) {
    return timespec{static_cast<time_t>(span.count() / 1'000'000), static_cast<long>(span.count() % 1'000'000) * 1000};
}

struct NullModemCable {
    NullModemCable(bool pc_lines_up) : pc_dtr(pc_lines_up), pc_rts(pc_lines_up) {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends);
    }
    ~NullModemCable() {
        close(ends[0]);
        close(ends[1]);
    }
    int ends[2] = {-1, -1};  // the PC's, the device's
    std::atomic<bool> pc_dtr, pc_rts;
    std::atomic<bool> device_rts{false}, device_dtr{false};
};

// The PC's tty on the cable.
class PcEnd final : public SerialChannel {
public:
    explicit PcEnd(NullModemCable& cable) : cable_(cable) {
        cfmakeraw(&settings_);
        cfsetspeed(&settings_, B9600);
    }
    // Closing a tty drops DTR and RTS (HUPCL).
    ~PcEnd() override { cable_.pc_dtr = cable_.pc_rts = false; }

    InputRead read_input(std::uint8_t* dest, std::size_t max_bytes) override {
        const ssize_t got = ::read(cable_.ends[0], dest, max_bytes);
        if (got > 0) return {InputResult::GOT_BYTES, static_cast<std::size_t>(got)};
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return {InputResult::NOTHING, 0};
        return {InputResult::LOST, 0};
    }
    bool write_byte(std::uint8_t byte) override { return ::send(cable_.ends[0], &byte, 1, MSG_NOSIGNAL) == 1; }
    bool output_drained() override { return true; }
    void wait_for_input(std::chrono::microseconds longest) override {
        pollfd input{cable_.ends[0], POLLIN, 0};
        const timespec timeout = timespec_of(longest);
        ppoll(&input, 1, &timeout, nullptr);
    }
    void rest(std::chrono::microseconds span) override {
        const timespec pause = timespec_of(span);
        nanosleep(&pause, nullptr);
    }
    std::optional<int> modem_lines() override {
        return (cable_.pc_dtr ? TIOCM_DTR : 0) | (cable_.pc_rts ? TIOCM_RTS : 0) |
               (cable_.device_rts ? TIOCM_CTS : 0) | (cable_.device_dtr ? TIOCM_DSR | TIOCM_CAR : 0);
    }
    void change_modem_lines(int raise, int drop) override {
        if ((raise & TIOCM_DTR) != 0) cable_.pc_dtr = true;
        if ((raise & TIOCM_RTS) != 0) cable_.pc_rts = true;
        if ((drop & TIOCM_DTR) != 0) cable_.pc_dtr = false;
        if ((drop & TIOCM_RTS) != 0) cable_.pc_rts = false;
    }
    termios line_settings() override { return settings_; }
    void apply_line_settings(const termios& settings) override { settings_ = settings; }

private:
    NullModemCable& cable_;
    termios settings_{};
};

// The device's tty on the cable.
class DeviceEnd final : public DeviceLine {
public:
    explicit DeviceEnd(NullModemCable& cable) : cable_(cable) {}
    int fd() const override { return cable_.ends[1]; }
    std::optional<int> pc_lines() override {
        return (cable_.pc_rts ? TIOCM_CTS : 0) | (cable_.pc_dtr ? TIOCM_DSR | TIOCM_CAR : 0) |
               (cable_.device_rts ? TIOCM_RTS : 0) | (cable_.device_dtr ? TIOCM_DTR : 0);
    }
    void show(bool rts, bool dtr) override {
        cable_.device_rts = rts;
        cable_.device_dtr = dtr;
    }

private:
    NullModemCable& cable_;
};

class CableOpener final : public PortOpener {
public:
    CableOpener(NullModemCable& cable, std::ostream& notes) : cable_(cable), notes_(notes) {}
    OpenedPort open_serial(const std::string& path, const std::string& name) override {
        if (path != "null-modem") return OpenedPort{nullptr, NodeFailure::MISSING, "none here", {}};
        return OpenedPort{std::make_unique<TermiosUart>(std::make_unique<PcEnd>(cable_), name, notes_),
                          NodeFailure::NONE, {}, {}};
    }
    OpenedPort open_parallel(const std::string&, const std::string&) override {
        return OpenedPort{nullptr, NodeFailure::MISSING, "none here", {}};
    }

private:
    NullModemCable& cable_;
    std::ostream& notes_;
};

struct CableCase {
    const char* name;
    std::vector<std::string> switches;
    bool pc_lines_up;
};

void PrintTo(const CableCase& test, std::ostream* out) { *out << test.name; }

class NullModem : public ::testing::TestWithParam<CableCase> {};

TEST_P(NullModem, DeviceAnswersTheProgramOnItsModemLines) {
    ScopedEnv env;
    for (const char* slot : {"TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1", "TALVERIN_LPT2",
                             "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
        env.set(slot, "none");
    }
    env.set("TALVERIN_COM1", "null-modem");
    NullModemCable cable(GetParam().pc_lines_up);
    DeviceEnd device_end(cable);
    CardWriter device;
    ModelClock clock(false);
    StopPipe stop;
    std::atomic<bool> served{false};
    ServeEnd end = ServeEnd::STOPPED;
    std::thread serving([&] {
        end = serve_pc(device_end, device, clock, stop);
        served = true;
    });

    std::ostringstream notes;
    CableOpener opener(cable, notes);
    std::vector<std::string> words{std::string(TALVERIN_SOURCE_DIR) + "/examples"};
    words.insert(words.end(), GetParam().switches.begin(), GetParam().switches.end());
    std::string console;
    // A device that never answers holds the program, as it would hold the
    // real one, until its break key: pressed here after a minute.
    std::atomic<bool> pc_running{true};
    std::thread watchdog([&pc_running] {
        for (int waited = 0; pc_running && waited < 60'000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (pc_running) kill(getpid(), SIGTERM);
    });
    const std::uint8_t code = run_hosted(words, opener, notes, console);
    pc_running = false;
    watchdog.join();
    // A device that missed the end would wait for ever.
    for (int waited = 0; !served && waited < 5000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.request();
    serving.join();

    EXPECT_EQ(code, 0) << console;
    EXPECT_NE(console.find("Transfer Completed!"), std::string::npos) << console;
    EXPECT_EQ(notes.str(), "");
    EXPECT_EQ(end, ServeEnd::TRANSFER_OVER);
    EXPECT_TRUE(device.card().complete()) << device.card().missing();
    EXPECT_EQ(device.violations(), std::vector<std::string>{});
    const SimCard sim = sim_card({});
    EXPECT_EQ(Bytes(device.card().image().begin(), device.card().image().end()), sim.card);
    EXPECT_EQ(device.wire(), sim.wire);
    // Still answering the call: CTS up, DSR dropped.
    EXPECT_TRUE(cable.device_rts);
    EXPECT_FALSE(cable.device_dtr);
}

// The program's Ctrl-C puts its port back and closes the tty, which drops
// DTR: once the opening has begun, the device takes that as the PC hanging
// up, and keeps what it took.
TEST(NullModemHangUp, ProgramStoppedMidTransferHangsUpTheLine) {
    ScopedEnv env;
    for (const char* slot : {"TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1", "TALVERIN_LPT2",
                             "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
        env.set(slot, "none");
    }
    env.set("TALVERIN_COM1", "null-modem");
    NullModemCable cable(true);
    DeviceEnd device_end(cable);
    CardWriterConfig config;
    config.stall_after_bytes = INSIDE_FILLER_UNIT;
    CardWriter device(config);
    std::atomic<bool> stalled{false};
    device.set_byte_observer([&stalled](std::uint64_t count) {
        if (count == INSIDE_FILLER_UNIT) stalled = true;
    });
    ModelClock clock(false);
    StopPipe stop;
    std::atomic<bool> served{false};
    ServeEnd end = ServeEnd::STOPPED;
    std::thread serving([&] {
        end = serve_pc(device_end, device, clock, stop);
        served = true;
    });
    // The break key, once the device has stopped answering.
    std::atomic<bool> pc_running{true};
    std::thread user([&stalled, &pc_running] {
        for (int waited = 0; !stalled && pc_running && waited < 60'000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (pc_running) kill(getpid(), SIGINT);
    });

    std::ostringstream notes;
    CableOpener opener(cable, notes);
    std::string console;
    const std::uint8_t code =
        run_hosted({std::string(TALVERIN_SOURCE_DIR) + "/examples"}, opener, notes, console);
    pc_running = false;
    user.join();
    for (int waited = 0; !served && waited < 5000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.request();
    serving.join();

    EXPECT_EQ(code, 1) << console;
    EXPECT_EQ(end, ServeEnd::HUNG_UP);
    EXPECT_EQ(device.bytes_received(), INSIDE_FILLER_UNIT);
    EXPECT_EQ(device.violations(), std::vector<std::string>{});
    const SimCard sim = sim_card({"--stall-after-bytes", std::to_string(INSIDE_FILLER_UNIT), "--break-after-bytes",
                                  std::to_string(INSIDE_FILLER_UNIT)});
    EXPECT_EQ(Bytes(device.card().image().begin(), device.card().image().end()), sim.card);
}

const CableCase CABLE_CASES[] = {
    {"DetectedLinesUp", {}, true},
    {"DetectedLinesDown", {}, false},
    {"ForcedLinesUp", {"/C1"}, true},
    {"ForcedLinesDown", {"/C1"}, false},
};

INSTANTIATE_TEST_SUITE_P(Cables, NullModem, ::testing::ValuesIn(CABLE_CASES),
                         [](const ::testing::TestParamInfo<CableCase>& param) { return param.param.name; });

}  // namespace
}  // namespace talverin::testing
