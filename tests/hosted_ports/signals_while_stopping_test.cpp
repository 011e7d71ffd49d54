// Signals that keep coming while the program stops: a user pressing Ctrl-C
// twice, a supervisor sending SIGTERM and then SIGHUP. The first one breaks
// the transfer; none of the rest may kill the program before it has put
// the tty back, nor change its exit code or its console text.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/examples_break.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

constexpr int ROUNDS = 8;
constexpr auto GAP = std::chrono::microseconds(20);

struct Burst {
    const char* name;
    std::vector<int> signals;  // sent in turn, over and over
};

void PrintTo(const Burst& burst, std::ostream* os) { *os << burst.name; }

class SignalsWhileStopping : public ::testing::TestWithParam<Burst> {};

TEST_P(SignalsWhileStopping, FirstBreaksTheRestChangeNothing) {
    int kept = 0;
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PtyPair pty;
        const termios original = pty.make_cooked(B2400);
        // Held open so the tty, and its exclusive flag, outlive the child.
        const int watcher = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(watcher, 0);
        ChildResult result;
        {
            PtyCardWriter writer(pty);
            SpawnedChild child = send_examples_over(pty);
            ASSERT_TRUE(writer.wait_until_taken(INSIDE_FILLER_UNIT, std::chrono::seconds(30))) << child.err_so_far();
            // Until the child is gone, so every moment of its way out is hit.
            for (std::size_t sent = 0; child.running(); ++sent) {
                child.send(GetParam().signals[sent % GetParam().signals.size()]);
                std::this_thread::sleep_for(GAP);
            }
            result = child.wait();
        }
        const termios after = pty.settings();
        int exclusive = -1;
        ioctl(watcher, TIOCGEXCL, &exclusive);
        close(watcher);

        const bool exit_kept = result.exited && result.exit_code == 1;
        const bool tty_kept = after.c_iflag == original.c_iflag && after.c_oflag == original.c_oflag &&
                              after.c_cflag == original.c_cflag && after.c_lflag == original.c_lflag &&
                              cfgetospeed(&after) == cfgetospeed(&original) && exclusive == 0;
        EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, CONSOLE_BROKEN_IN_FILLER);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(after.c_lflag, original.c_lflag);
        EXPECT_EQ(after.c_iflag, original.c_iflag);
        EXPECT_EQ(after.c_oflag, original.c_oflag);
        EXPECT_EQ(after.c_cflag, original.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), speed_t{B2400});
        EXPECT_EQ(exclusive, 0) << "the tty was left exclusive";
        if (exit_kept && tty_kept) ++kept;
    }
    std::cout << GetParam().name << ": " << kept << " of " << ROUNDS
              << " rounds kept exit code 1 and the tty's settings\n";
}

INSTANTIATE_TEST_SUITE_P(Bursts, SignalsWhileStopping,
                         ::testing::Values(Burst{"Interrupts", {SIGINT}}, Burst{"Terminations", {SIGTERM}},
                                           Burst{"HangUps", {SIGHUP}},
                                           Burst{"TerminateThenHangUp", {SIGTERM, SIGHUP, SIGINT}}),
                         [](const ::testing::TestParamInfo<Burst>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
