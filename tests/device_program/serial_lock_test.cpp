// talverin-device's tty and the ports' locks: a tty another program has
// locked is refused with the holder named, as talverin refuses it, and
// the device holds its own tty under a flock, so that talverin, even as
// root (whom exclusive access does not keep out), refuses it in turn.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "device_line/serial_line.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/holding_child.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

using Hold = HoldingChild::Hold;

std::string ascii_lock(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

struct LockRig {
    // LCK..pts_N
    std::string lock_name() const {
        return "LCK..pts_" + std::filesystem::path(pty.slave_path()).filename().string();
    }
    std::string lock_path() const { return locks.root() + "/" + lock_name(); }
    LockPlaces places() const { return {"/proc", {locks.root()}}; }

    PtyPair pty;
    TempTree locks;
};

struct LockCase {
    const char* name;
    // Sets the hold up; the process that holds, if any.
    std::function<std::unique_ptr<HoldingChild>(LockRig&)> hold;
    // Why the tty is refused, @PID@ the holder and @LOCK@ the lock file;
    // empty: it is had.
    std::string refusal;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

std::string filled(std::string text, pid_t pid, const std::string& lock) {
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"@PID@", std::to_string(pid)}, {"@LOCK@", lock}}) {
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

class DeviceTtyLocks : public ::testing::TestWithParam<LockCase> {};

TEST_P(DeviceTtyLocks, ALockedTtyIsRefusedAndAFreeOneIsHeldUnderAFlock) {
    const LockCase& c = GetParam();
    LockRig rig;
    const std::unique_ptr<HoldingChild> holder = c.hold(rig);
    if (holder) {
        ASSERT_TRUE(holder->holding());
    }
    // Opened before the line is had exclusively, which refuses later opens.
    HoldingChild other(rig.pty.slave_path(), Hold::OPEN);
    ASSERT_TRUE(other.holding());
    std::ostringstream notes;
    std::string why, hint;
    std::unique_ptr<SerialLine> line = SerialLine::open(rig.pty.slave_path(), notes, why, hint, rig.places());
    EXPECT_EQ(why, filled(c.refusal, holder ? holder->pid() : 0, rig.lock_path()));
    EXPECT_EQ(line == nullptr, !c.refusal.empty());
    if (line) {
        // Held: another program's flock is refused while the line is open.
        EXPECT_EQ(other.try_lock(), EWOULDBLOCK);
        line.reset();
        EXPECT_EQ(other.try_lock(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holds, DeviceTtyLocks,
    ::testing::Values(
        LockCase{"Free", [](LockRig&) { return nullptr; }, ""},
        LockCase{"FlockOfAnotherProcess",
                 [](LockRig& rig) { return std::make_unique<HoldingChild>(rig.pty.slave_path(), Hold::FLOCK); },
                 "locked by process @PID@ (portholder)"},
        LockCase{"SharedFlockOfAnotherProcess",
                 [](LockRig& rig) {
                     return std::make_unique<HoldingChild>(rig.pty.slave_path(), Hold::SHARED_FLOCK);
                 },
                 "locked by process @PID@ (portholder)"},
        LockCase{"LockFileOfARunningProcess",
                 [](LockRig& rig) {
                     auto holder = std::make_unique<HoldingChild>("/dev/null", Hold::OPEN);
                     rig.locks.file(rig.lock_name(), ascii_lock(holder->pid()));
                     return holder;
                 },
                 "locked by process @PID@ (portholder), lock file @LOCK@"},
        LockCase{"StaleLockFile",
                 [](LockRig& rig) {
                     // No PID reaches the kernel's limit.
                     rig.locks.file(rig.lock_name(), ascii_lock(4194304));
                     return nullptr;
                 },
                 ""}),
    [](const ::testing::TestParamInfo<LockCase>& param) { return std::string(param.param.name); });

// The program itself: the status of a line it cannot have, and the card
// file left as it was.
TEST(DeviceTtyLock, TalverinDeviceRefusesATtyAnotherProgramHasLocked) {
    PtyPair pty;
    TempTree scratch;
    HoldingChild locker(pty.slave_path(), Hold::FLOCK);
    ASSERT_TRUE(locker.holding());
    SpawnedChild device(built_program("talverin-device"),
                        {"--serial", pty.slave_path(), "--card", scratch.path("card")}, {});
    const ChildResult result = device.wait(std::chrono::seconds(10));
    EXPECT_FALSE(result.timed_out) << "the locked tty was served";
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.err, "talverin-device: " + pty.slave_path() + ": locked by process " +
                              std::to_string(locker.pid()) + " (portholder)\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.path("card")));
    EXPECT_EQ(pty.received(20), std::vector<std::uint8_t>{});
}

TEST(DeviceTtyLock, TalverinRefusesATtyTalverinDeviceServes) {
    PtyPair pty;
    SpawnedChild device(built_program("talverin-device"), {"--serial", pty.slave_path()}, {});
    ASSERT_TRUE(wait_for_err(device, "talverin-device: waiting for the PC on " + pty.slave_path() + "\n",
                             std::chrono::seconds(10)))
        << device.err_so_far();
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    SpawnedChild program(built_program("talverin"), {"examples", "/C1"}, options);
    const ChildResult result = program.wait(std::chrono::seconds(10));
    EXPECT_FALSE(result.timed_out) << "the device's tty was used";
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out, BANNER + DETECTING + "\a\n\rInadequate port designation!\n");
    EXPECT_EQ(result.err, "talverin: COM1 " + pty.slave_path() + ": locked by process " +
                              std::to_string(device.pid()) + " (talverin-device)\n");
    device.send(SIGTERM);
    EXPECT_FALSE(device.wait(std::chrono::seconds(10)).timed_out);
}

}  // namespace
}  // namespace talverin::testing
