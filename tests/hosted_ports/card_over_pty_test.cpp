// The whole program on the hosted platform sends a card over a
// pseudo-terminal as COM1. A pty has no modem lines, so the card writer's
// CTS and DSR are played behind the serial seam; every byte still goes
// through the termios-backed UART and the tty. The bytes must be those the
// emulated card writer receives from talverin-sim for the same tree.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "control/driver.h"
#include "support/modem_playing_opener.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "hosted_ports/scoped_env.h"
#include "platform/command_tail.h"
#include "platform/host_dos_tree.h"
#include "platform/host_files.h"
#include "platform/host_notices.h"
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

// One run of the program with the hosted platform's services.
std::uint8_t run_hosted(const std::vector<std::string>& words, PortOpener& opener, std::ostream& notes,
                        std::string& console) {
    HostDosTree tree = HostDosTree::linux_root();
    // The program reads a DOS command tail, so words that are host paths are turned into their DOS
    // form through the tree. The lambda holds the tree by reference.
    const auto tail = build_command_tail(words, [&tree](const std::string& word) {
        return tree.dos_form_of_host_path(word);
    });
    // If no tail could be built, an empty one stands in and the program still runs, without
    // arguments.
    HostedProcess process(tail.value_or(CommandTail{}));
    TempTree scratch;
    const std::string console_path = scratch.path("console");
    const int console_fd = open(console_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::uint8_t code = 0;
    {
        // The inner scope destroys the platform objects before the held signals are released and
        // the descriptor is closed. Inside it the order follows the references: the table takes
        // the opener, the bus takes the table, and they are destroyed in reverse.
        HostedConsole console_out(console_fd, -1);
        HostedCtrlBreak ctrl_break;
        HostNotices notices(&notes, {}, {}, {});
        HostTreeListing listing(tree, &notices);
        HostFiles files([&tree](std::string_view dos_path) { return tree.host_path_of_dos_path(dos_path); });
        HostedPortTable table(opener, notes);
        HostedPortBus bus(table);
        NoProgress progress;
        code = run_program(Platform{process, console_out, listing, files, ctrl_break, table, bus, notices, progress});
    }
    // This process goes on after the run.
    HostedCtrlBreak::release_held_signals();
    close(console_fd);
    // The console text is read back after the descriptor is closed and while the scratch tree
    // still exists.
    std::ifstream in(console_path, std::ios::binary);
    console.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return code;
}

// Runs the emulator on the same files: drive C is mapped to the source root, so C:\EXAMPLES is the
// directory that the hosted run names by its host path. A non-zero exit is reported with the
// child's output, but the bytes are still returned for the caller to compare.
Bytes sim_wire(const std::vector<std::string>& switches) {
    TempTree scratch;
    std::vector<std::string> args{"--lpt", "none", "--com", "1", "--device", "com1", "--wire", scratch.path("wire"),
                                  "--drive", std::string("C=") + TALVERIN_SOURCE_DIR, "--", "C:\\EXAMPLES"};
    // Appended after the "--", the switches stand with the program's own words and not with the
    // emulator's options.
    args.insert(args.end(), switches.begin(), switches.end());
    const ChildResult result = run_child(built_program("talverin-sim"), args);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::ifstream in(scratch.path("wire"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CardOverPty : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CardOverPty, WholeCardGoesOverTheTtyAndTheTtyIsPutBack) {
    PtyPair pty;
    // The tty starts cooked at 9600, unlike the 38400 expected during the transfer, so settings
    // left behind by the run would show in the comparisons at the end.
    const termios original = pty.make_cooked(B9600);
    ScopedEnv env;
    // With the other seven slots set to none, COM1 on the pty is the one port the run is given.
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
        // The far end must exist before the program starts talking, and its records are copied out
        // before this scope destroys it.
        PtyCardWriter far_end(pty);
        ASSERT_EQ(run_hosted(words, opener, notes, console), 0) << console;
        wire = far_end.settled_wire();
        at_enq = far_end.line_at_enq();
    }
    EXPECT_NE(console.find("Transfer Completed!"), std::string::npos) << console;
    EXPECT_EQ(notes.str(), "");
    const Bytes expected = sim_wire(GetParam());
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(cfgetospeed(&at_enq), speed_t{B38400});
    // The mask keeps the size, parity and stop bits. Equality with CS8 therefore means 8 data
    // bits, no parity and one stop bit while the program held the line.
    EXPECT_EQ(at_enq.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
    const termios after = pty.settings();
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_cflag, original.c_cflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), speed_t{B9600});
}

// The empty list leaves the program to find the port itself, while /C1 names it; the wire must
// match the emulator's in both cases.
INSTANTIATE_TEST_SUITE_P(Ports, CardOverPty,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"/C1"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& param) {
                             return param.param.empty() ? std::string("Detected") : std::string("Forced");
                         });

}  // namespace
}  // namespace talverin::testing
