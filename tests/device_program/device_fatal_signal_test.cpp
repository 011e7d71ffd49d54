// talverin-device on a serial line, ended by a signal whose default ends a
// process (Ctrl-\, kill -USR1) rather than by its own Ctrl-C: the tty's
// settings and exclusive flag are put back before the signal ends it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "device_program/device_rig.h"
#include "platform_hosted/temp_tree.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

struct SignalCase {
    const char* name;
    int signal_number;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class DeviceEndedBySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DeviceEndedBySignal, PutsItsTtyBackFirst) {
    PtyPair pty;
    const termios original = pty.make_cooked(B2400);
    const int watcher = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watcher, 0);
    TempTree scratch;
    SpawnOptions options;
    options.core_limit = 0;
    SpawnedChild device(built_program("talverin-device"), {"--serial", pty.slave_path(), "--card", scratch.path("card")},
                        options);
    ASSERT_TRUE(wait_for_err(device, READY_SERIAL, std::chrono::seconds(10))) << device.err_so_far();
    const termios held = pty.settings();
    EXPECT_EQ(cfgetospeed(&held), speed_t{B38400});
    device.send(GetParam().signal_number);
    const ChildResult result = device.wait(std::chrono::seconds(10));
    const termios after = pty.settings();
    int exclusive = -1;
    ioctl(watcher, TIOCGEXCL, &exclusive);
    close(watcher);

    EXPECT_FALSE(result.exited) << "exited with " << result.exit_code << "\n" << result.err;
    EXPECT_EQ(result.signal, GetParam().signal_number);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    EXPECT_EQ(after.c_cflag, original.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), speed_t{B2400});
    EXPECT_EQ(exclusive, 0) << "the tty was left exclusive";
}

INSTANTIATE_TEST_SUITE_P(Signals, DeviceEndedBySignal,
                         ::testing::Values(SignalCase{"Quit", SIGQUIT}, SignalCase{"User1", SIGUSR1}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
