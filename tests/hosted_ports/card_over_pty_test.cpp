// The whole program on the hosted platform sends a card over a
// pseudo-terminal as COM1. A pty has no modem lines, so the card writer's
// CTS and DSR are played behind the serial seam; every byte still goes
// through the termios-backed UART and the tty. The bytes must be those the
// emulated card writer receives from talverin-sim for the same tree.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "hosted_ports/scoped_env.h"
#include "platform_hosted/temp_tree.h"
#include "support/hosted_run.h"
#include "support/modem_playing_opener.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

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
    const termios original = pty.make_cooked(B9600);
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
