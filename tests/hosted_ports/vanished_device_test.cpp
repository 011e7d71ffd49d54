// A device that vanishes mid-transfer: the far end of the tty hangs up, as
// an unplugged USB adapter does. The loss is named once, the program waits
// for Ctrl-C as it would for a stalled device, and Ctrl-C still ends it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/examples_break.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

const std::string NOTICE = "talverin: COM1: the device is gone\n";

// The times the process has gone to sleep; load never adds to it.
long voluntary_switches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

TEST(VanishedDevice, HungUpTtyIsNamedOnceAndCtrlCStillEndsTheRun) {
    PtyPair pty;
    PtyCardWriter writer(pty, INSIDE_FILLER_UNIT);
    SpawnedChild child = send_examples_over(pty);
    ASSERT_TRUE(writer.wait_until_taken(INSIDE_FILLER_UNIT, std::chrono::seconds(30))) << child.err_so_far();
    ASSERT_TRUE(wait_for_err(child, NOTICE, std::chrono::seconds(10))) << child.err_so_far();
    // Waiting on the dead line, as a user would before giving up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(child.running());
    child.send(SIGINT);
    const ChildResult result = child.wait(std::chrono::seconds(10));
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, CONSOLE_BROKEN_IN_FILLER);
    EXPECT_EQ(result.err, NOTICE);
}

// The loss is named; a stall notice after it would send the user to check
// a cable. With the notice after 0.5 s, three times that goes by in the
// wait, and nothing more is said.
TEST(VanishedDevice, NoStallNoticeFollowsTheLoss) {
    PtyPair pty;
    PtyCardWriter writer(pty, INSIDE_FILLER_UNIT);
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}, {"TALVERIN_SILENCE_NOTICE", "0.5"}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    SpawnedChild child(built_program("talverin-on-pty"), {"examples"}, options);
    ASSERT_TRUE(writer.wait_until_taken(INSIDE_FILLER_UNIT, std::chrono::seconds(30))) << child.err_so_far();
    ASSERT_TRUE(wait_for_err(child, NOTICE, std::chrono::seconds(10))) << child.err_so_far();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(child.running());
    child.send(SIGINT);
    const ChildResult result = child.wait(std::chrono::seconds(10));
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, CONSOLE_BROKEN_IN_FILLER);
    EXPECT_EQ(result.err, NOTICE);
}

// An unplugged USB adapter left the program waking 100 times a second: on
// a lost line it rests, at most 20 wake-ups a second, and Ctrl-C still ends
// it.
TEST(VanishedDevice, WaitOnALostLineWakesAtMostTwentyTimesASecond) {
    PtyPair pty;
    PtyCardWriter writer(pty, INSIDE_FILLER_UNIT);
    SpawnedChild child = send_examples_over(pty);
    ASSERT_TRUE(writer.wait_until_taken(INSIDE_FILLER_UNIT, std::chrono::seconds(30))) << child.err_so_far();
    ASSERT_TRUE(wait_for_err(child, NOTICE, std::chrono::seconds(10))) << child.err_so_far();
    const long before = voluntary_switches(child.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = voluntary_switches(child.pid());
    ASSERT_GE(before, 0);
    // A little over 20 for the wake-up the count began in and the notice's
    // own writes.
    EXPECT_LE(after - before, 24);
    ASSERT_TRUE(child.running());
    child.send(SIGINT);
    const ChildResult result = child.wait(std::chrono::seconds(10));
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, NOTICE);
}

}  // namespace
}  // namespace talverin::testing
