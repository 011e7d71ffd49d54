// The whole program on the hosted platform sends a card over a
// pseudo-terminal as COM1. A pty has no modem lines, so the card writer's
// CTS and DSR are played behind the serial seam; every byte still goes
// through the termios-backed UART and the tty. The bytes must be those the
// emulated card writer receives from talverin-sim for the same tree.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "control/driver.h"
#include "hosted_ports/pty_pair.h"
#include "hosted_ports/scoped_env.h"
#include "platform/command_tail.h"
#include "platform/host_dos_tree.h"
#include "platform/host_files.h"
#include "platform/host_tree_listing.h"
#include "platform/hosted/device_node.h"
#include "platform/hosted/hosted_console.h"
#include "platform/hosted/hosted_ctrl_break.h"
#include "platform/hosted/hosted_port_bus.h"
#include "platform/hosted/hosted_port_table.h"
#include "platform/hosted/hosted_process.h"
#include "platform/hosted/termios_uart.h"
#include "platform/hosted/tty_channel.h"
#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The card writer's answers on the modem lines: CTS and DSR while RTS is
// up, CTS alone once the PC drops RTS.
class ModemPlayingTty final : public SerialChannel {
public:
    explicit ModemPlayingTty(std::unique_ptr<SerialChannel> tty) : tty_(std::move(tty)) {}

    InputRead read_input(std::uint8_t* dest, std::size_t max_bytes) override { return tty_->read_input(dest, max_bytes); }
    bool write_byte(std::uint8_t byte) override { return tty_->write_byte(byte); }
    bool output_drained() override { return tty_->output_drained(); }
    void wait_for_input(std::chrono::microseconds longest) override { tty_->wait_for_input(longest); }
    std::optional<int> modem_lines() override {
        if (rts_) return TIOCM_CTS | TIOCM_DSR;
        return called_ ? TIOCM_CTS : 0;
    }
    void change_modem_lines(int raise, int drop) override {
        if ((raise & TIOCM_RTS) != 0) rts_ = called_ = true;
        if ((drop & TIOCM_RTS) != 0) rts_ = false;
        tty_->change_modem_lines(raise, drop);
    }
    termios line_settings() override { return tty_->line_settings(); }
    void apply_line_settings(const termios& settings) override { tty_->apply_line_settings(settings); }

private:
    std::unique_ptr<SerialChannel> tty_;
    bool rts_ = false;
    bool called_ = false;
};

class ModemPlayingOpener final : public PortOpener {
public:
    explicit ModemPlayingOpener(std::ostream& notes) : notes_(notes) {}
    OpenedPort open_serial(const std::string& path, const std::string& name) override {
        const OpenedNode node = open_character_device(path, nullptr);
        std::string refusal;
        auto tty = node.fd >= 0 ? TtyChannel::attach(node.fd, refusal) : nullptr;
        if (node.fd < 0) return OpenedPort{nullptr, node.failure, node.reason};
        if (!tty) return OpenedPort{nullptr, NodeFailure::REFUSED, refusal};
        return OpenedPort{std::make_unique<TermiosUart>(std::make_unique<ModemPlayingTty>(std::move(tty)), name, notes_),
                          NodeFailure::NONE, {}};
    }
    OpenedPort open_parallel(const std::string&, const std::string&) override {
        return OpenedPort{nullptr, NodeFailure::MISSING, "none here"};
    }

private:
    std::ostream& notes_;
};

// The card writer's side of the serial opening and of the credits, on the
// pty's master: ESC for ENQ, then one ACK for each byte it may take.
class FarEnd {
public:
    explicit FarEnd(const PtyPair& pty) : pty_(pty), thread_([this] { run(); }) {}
    ~FarEnd() {
        stop_ = true;
        thread_.join();
    }
    // Every byte after the PC's ACK.
    Bytes wire() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wire_;
    }
    termios line_at_enq() {
        std::lock_guard<std::mutex> lock(mutex_);
        return line_at_enq_;
    }

private:
    void run() {
        enum class Phase { WAITING_ENQ, WAITING_ACK, OPEN } phase = Phase::WAITING_ENQ;
        while (!stop_) {
            pollfd ready{pty_.master(), POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0 || (ready.revents & POLLIN) == 0) continue;
            std::uint8_t chunk[256];
            const ssize_t got = read(pty_.master(), chunk, sizeof chunk);
            for (ssize_t i = 0; i < got; ++i) {
                const std::uint8_t byte = chunk[i];
                std::lock_guard<std::mutex> lock(mutex_);
                if (phase == Phase::OPEN) {
                    wire_.push_back(byte);
                    pty_.send({0x06});
                } else if (phase == Phase::WAITING_ENQ && byte == 0x05) {
                    line_at_enq_ = pty_.settings();
                    pty_.send({0x1B});
                    phase = Phase::WAITING_ACK;
                } else if (phase == Phase::WAITING_ACK && byte == 0x06) {
                    phase = Phase::OPEN;
                    pty_.send({0x06});
                }
            }
        }
    }

    const PtyPair& pty_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Bytes wire_;
    termios line_at_enq_{};
    std::thread thread_;
};

// One run of the program with the hosted platform's services.
std::uint8_t run_hosted(const std::vector<std::string>& words, PortOpener& opener, std::ostream& notes,
                        std::string& console) {
    HostDosTree tree = HostDosTree::linux_root();
    const auto tail = build_command_tail(words, [&tree](const std::string& word) {
        return tree.dos_form_of_host_path(word);
    });
    HostedProcess process(tail.value_or(CommandTail{}));
    TempTree scratch;
    const std::string console_path = scratch.path("console");
    const int console_fd = open(console_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::uint8_t code = 0;
    {
        HostedConsole console_out(console_fd, -1);
        HostedCtrlBreak ctrl_break;
        HostTreeListing listing(tree);
        HostFiles files([&tree](std::string_view dos_path) { return tree.host_path_of_dos_path(dos_path); });
        HostedPortTable table(opener, notes);
        HostedPortBus bus(table);
        code = run_program(Platform{process, console_out, listing, files, ctrl_break, table, bus});
    }
    close(console_fd);
    std::ifstream in(console_path, std::ios::binary);
    console.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return code;
}

Bytes sim_wire(const std::vector<std::string>& switches) {
    TempTree scratch;
    std::vector<std::string> args{"--lpt", "none", "--com", "1", "--device", "com1", "--wire", scratch.path("wire"),
                                  "--drive", std::string("C=") + TALVERIN_SOURCE_DIR, "--", "C:\\EXAMPLES"};
    args.insert(args.end(), switches.begin(), switches.end());
    const ChildResult result = run_child(built_program("talverin-sim"), args);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::ifstream in(scratch.path("wire"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CardOverPty : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CardOverPty, WholeCardGoesOverTheTtyAndTheTtyIsPutBack) {
    PtyPair pty;
    termios original = pty.settings();
    cfsetospeed(&original, B9600);
    cfsetispeed(&original, B9600);
    // Cooked, but without echo: an echoing tty would return the far end's
    // credits to it once the settings are back.
    original.c_lflag |= ICANON | ISIG;
    original.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    original.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &original), 0);
    original = pty.settings();
    ScopedEnv env;
    for (const char* slot : {"TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1", "TALVERIN_LPT2",
                             "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
        env.set(slot, "none");
    }
    env.set("TALVERIN_COM1", pty.slave_path());
    std::ostringstream notes;
    ModemPlayingOpener opener(notes);

    std::vector<std::string> words{std::string(TALVERIN_SOURCE_DIR) + "/examples"};
    words.insert(words.end(), GetParam().begin(), GetParam().end());
    std::string console;
    Bytes wire;
    termios at_enq{};
    {
        FarEnd far_end(pty);
        ASSERT_EQ(run_hosted(words, opener, notes, console), 0) << console;
        // The last bytes may still be on their way to the far end.
        for (std::size_t seen = 0; seen == 0 || seen != far_end.wire().size();) {
            seen = far_end.wire().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        wire = far_end.wire();
        at_enq = far_end.line_at_enq();
    }
    EXPECT_NE(console.find("Transfer Completed!"), std::string::npos) << console;
    EXPECT_EQ(notes.str(), "");
    const Bytes expected = sim_wire(GetParam());
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(cfgetospeed(&at_enq), speed_t{B38400});
    EXPECT_EQ(at_enq.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
    const termios after = pty.settings();
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_cflag, original.c_cflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), speed_t{B9600});
}

INSTANTIATE_TEST_SUITE_P(Ports, CardOverPty,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"/C1"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& param) {
                             return param.param.empty() ? std::string("Detected") : std::string("Forced");
                         });

}  // namespace
}  // namespace talverin::testing
