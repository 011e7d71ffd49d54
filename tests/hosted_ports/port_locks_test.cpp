// Ports another program holds, as the hosted port table meets them: a
// flock on the node or a UUCP lock file with a running PID makes the port
// absent, named once with the holder, and nothing of it is changed; a
// port another program merely has open is used, with a warning. The
// program's own flock is taken on every port it opens and held until the
// port's settings are back. The holders are children of the test on
// pseudo-terminals; the lock directory is a temporary one.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "hosted_ports/scoped_env.h"
#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/hosted_port_table.h"
#include "platform/hosted/proc_locks.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/holding_child.h"
#include "support/hosted_run.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"
#include "support/unprivileged.h"

namespace talverin::testing {
namespace {

using Hold = HoldingChild::Hold;

const std::string WARNING_TAIL = "; a program that reads the port takes the card writer's answers\n";

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [placeholder, value] : values) {
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

void expect_same_settings(const termios& after, const termios& before) {
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

std::string ascii_lock(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string binary_lock(pid_t pid) {
    const std::int32_t value = pid;
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

struct stat status_of(const std::string& path) {
    struct stat node {};
    stat(path.c_str(), &node);
    return node;
}

// Whether /proc/locks shows `pid` waiting for a flock.
bool waits_for_flock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("-> FLOCK") != std::string::npos &&
            line.find(" " + std::to_string(pid) + " ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// COM1 a cooked pty at 2400 baud, every other slot none.
struct PortRig {
    PortRig() : before(pty.make_cooked(B2400)) {
        for (const char* slot : {"TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1",
                                 "TALVERIN_LPT2", "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
            env.set(slot, "none");
        }
        env.set("TALVERIN_COM1", pty.slave_path());
    }
    // LCK..pts_N
    std::string lock_name() const {
        return "LCK..pts_" + std::filesystem::path(pty.slave_path()).filename().string();
    }
    void lock_file(const std::string& content) const { locks.file(lock_name(), content); }
    LockPlaces places() const { return {"/proc", {locks.root()}}; }
    std::string fill(const std::string& text, pid_t pid) const {
        return replaced(text, {{"@PORT@", "COM1 " + pty.slave_path()},
                               {"@LOCK@", locks.root() + "/" + lock_name()},
                               {"@PID@", std::to_string(pid)}});
    }

    PtyPair pty;
    termios before;
    TempTree locks;
    ScopedEnv env;
    std::ostringstream notes;
};

struct InUseCase {
    const char* what;
    // Sets the hold up; the process that holds, if any.
    std::function<std::unique_ptr<HoldingChild>(PortRig&)> hold;
    bool present;
    std::string notes;  // @PORT@ "COM1 /dev/pts/N", @LOCK@ the lock file, @PID@ the holder
};

void PrintTo(const InUseCase& c, std::ostream* out) { *out << c.what; }

class PortsInUse : public ::testing::TestWithParam<InUseCase> {};

TEST_P(PortsInUse, JudgedNamedOnceAndLeftAsTheyWere) {
    const InUseCase& c = GetParam();
    PortRig rig;
    const std::unique_ptr<HoldingChild> holder = c.hold(rig);
    if (holder) {
        ASSERT_TRUE(holder->holding()) << std::strerror(holder->error());
    }
    const std::set<std::string> lock_files = files_in(rig.locks.root());
    DevicePortOpener opener(rig.notes, "/sys", rig.places());
    {
        HostedPortTable table(opener, rig.notes);
        const std::uint16_t expected = c.present ? 0x3F8 : 0;
        EXPECT_EQ(table.com_port_base(0), expected);
        // Looked up again, as every pass of detection does: not named again.
        EXPECT_EQ(table.com_port_base(0), expected);
    }
    EXPECT_EQ(rig.notes.str(), rig.fill(c.notes, holder ? holder->pid() : 0));
    expect_same_settings(rig.pty.settings(), rig.before);
    EXPECT_EQ(rig.pty.received(20), std::vector<std::uint8_t>{});
    // Other programs' lock files are never removed, stale or not.
    EXPECT_EQ(files_in(rig.locks.root()), lock_files);
}

// A process that runs, for a lock file to name.
std::unique_ptr<HoldingChild> a_running_process() {
    return std::make_unique<HoldingChild>("/dev/null", Hold::OPEN);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, PortsInUse,
    ::testing::Values(
        InUseCase{"free", [](PortRig&) { return nullptr; }, true, ""},
        InUseCase{"a flock of another process",
                  [](PortRig& rig) { return std::make_unique<HoldingChild>(rig.pty.slave_path(), Hold::FLOCK); },
                  false, "talverin: @PORT@: locked by process @PID@ (portholder)\n"},
        InUseCase{"a shared flock of another process",
                  [](PortRig& rig) {
                      return std::make_unique<HoldingChild>(rig.pty.slave_path(), Hold::SHARED_FLOCK);
                  },
                  false, "talverin: @PORT@: locked by process @PID@ (portholder)\n"},
        InUseCase{"an ASCII lock file of a running process",
                  [](PortRig& rig) {
                      auto holder = a_running_process();
                      rig.lock_file(ascii_lock(holder->pid()));
                      return holder;
                  },
                  false, "talverin: @PORT@: locked by process @PID@ (portholder), lock file @LOCK@\n"},
        InUseCase{"a binary lock file of a running process",
                  [](PortRig& rig) {
                      auto holder = a_running_process();
                      rig.lock_file(binary_lock(holder->pid()));
                      return holder;
                  },
                  false, "talverin: @PORT@: locked by process @PID@ (portholder), lock file @LOCK@\n"},
        InUseCase{"a lock file whose process is gone",
                  [](PortRig& rig) {
                      // No PID reaches the kernel's limit.
                      rig.lock_file(ascii_lock(4194304));
                      return nullptr;
                  },
                  true, ""},
        InUseCase{"a lock file that holds no PID",
                  [](PortRig& rig) {
                      rig.lock_file("minicom\n");
                      return nullptr;
                  },
                  true, ""},
        InUseCase{"a lock file of the program's own",
                  [](PortRig& rig) {
                      rig.lock_file(ascii_lock(getpid()));
                      return nullptr;
                  },
                  true, ""},
        InUseCase{"open in another process, without a lock",
                  [](PortRig& rig) { return std::make_unique<HoldingChild>(rig.pty.slave_path(), Hold::OPEN); },
                  true, "talverin: @PORT@: also open in process @PID@ (portholder)" + WARNING_TAIL}),
    [](const ::testing::TestParamInfo<InUseCase>& param) { return "Case" + std::to_string(param.index); });

// UUCP lock files as a user without root's rights finds them, root's own
// standing for another user's: what holds the port, and what is only
// described. One that cannot be read may name a running process: it holds
// the port, and is named as unreadable. Nothing but a regular file is.
struct LockFileCase {
    const char* name;
    // Makes the lock file at its path; `running` is a running process.
    std::function<void(const std::string& path, pid_t running)> make;
    // @LOCK@ the lock file, @PID@ the running process, @OWNER@ the user
    // that made the file.
    std::string holders;
    std::string stale;
};

void PrintTo(const LockFileCase& c, std::ostream* out) { *out << c.name; }

void write_lock(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

class LockFileHolders : public ::testing::TestWithParam<LockFileCase> {};

TEST_P(LockFileHolders, HoldOrAreDescribed) {
    const LockFileCase& c = GetParam();
    TempTree locks;
    const std::string port = locks.path("ttyT0");
    locks.file("ttyT0");
    const std::string lock = locks.path("LCK..ttyT0");
    const auto running = a_running_process();
    c.make(lock, running->pid());
    const std::optional<std::string> seen = unprivileged([&] {
        std::vector<std::string> stale;
        const std::string holders = holders_text(lock_file_holders(port, LockPlaces{"/proc", {locks.root()}}, &stale));
        std::string notes;
        for (const std::string& note : stale) notes += (notes.empty() ? "" : "; ") + note;
        return holders + "|" + notes;
    });
    ASSERT_TRUE(seen) << "could not run as an unprivileged user";
    const passwd* owner = getpwuid(geteuid());
    ASSERT_NE(owner, nullptr);
    const std::vector<std::pair<std::string, std::string>> values{
        {"@LOCK@", lock}, {"@PID@", std::to_string(running->pid())}, {"@OWNER@", owner->pw_name}};
    EXPECT_EQ(*seen, replaced(c.holders, values) + "|" + replaced(c.stale, values));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockFileHolders,
    ::testing::Values(
        LockFileCase{"AsciiPidThatRuns",
                     [](const std::string& path, pid_t pid) { write_lock(path, ascii_lock(pid), 0644); },
                     "locked by process @PID@ (portholder), lock file @LOCK@", ""},
        LockFileCase{"BinaryPidThatRuns",
                     [](const std::string& path, pid_t pid) { write_lock(path, binary_lock(pid), 0644); },
                     "locked by process @PID@ (portholder), lock file @LOCK@", ""},
        LockFileCase{"PidThatDoesNotRun",
                     [](const std::string& path, pid_t) { write_lock(path, ascii_lock(4194304), 0644); }, "",
                     "stale lock file @LOCK@: PID 4194304 is not running"},
        LockFileCase{"NoPid", [](const std::string& path, pid_t) { write_lock(path, "minicom\n", 0644); }, "",
                     "lock file @LOCK@ gives no PID"},
        LockFileCase{"Unreadable",
                     [](const std::string& path, pid_t pid) { write_lock(path, ascii_lock(pid), 0000); },
                     "locked by a process of user @OWNER@, lock file @LOCK@ (cannot read its PID)", ""},
        LockFileCase{"UnreadableAndEmpty", [](const std::string& path, pid_t) { write_lock(path, "", 0000); },
                     "locked by a process of user @OWNER@, lock file @LOCK@ (cannot read its PID)", ""},
        LockFileCase{"UnreadableDirectory",
                     [](const std::string& path, pid_t) {
                         ASSERT_EQ(mkdir(path.c_str(), 0000), 0);
                     },
                     "", "lock file @LOCK@ gives no PID"},
        // Never followed: a link could point anywhere.
        LockFileCase{"SymbolicLinkToALiveLock",
                     [](const std::string& path, pid_t pid) {
                         write_lock(path + ".real", ascii_lock(pid), 0644);
                         std::filesystem::create_symlink(path + ".real", path);
                     },
                     "", "lock file @LOCK@ gives no PID"}),
    [](const ::testing::TestParamInfo<LockFileCase>& param) { return std::string(param.param.name); });

// The port table's verdict on such a port, for the program and for
// talverin-ports alike: absent, with the lock named.
TEST(PortsInUseElsewhere, AnUnreadableLockFileMakesThePortAbsent) {
    PortRig rig;
    const auto holder = a_running_process();
    rig.lock_file(ascii_lock(holder->pid()));
    ASSERT_EQ(chmod((rig.locks.root() + "/" + rig.lock_name()).c_str(), 0000), 0);
    const std::optional<std::string> seen = unprivileged([&rig] {
        std::ostringstream notes;
        DevicePortOpener opener(notes, "/sys", rig.places());
        HostedPortTable table(opener, notes);
        const std::uint16_t base = table.com_port_base(0);
        return std::to_string(base) + "|" + notes.str();
    });
    ASSERT_TRUE(seen) << "could not run as an unprivileged user";
    const passwd* owner = getpwuid(geteuid());
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(*seen, rig.fill("0|talverin: @PORT@: locked by a process of user " + std::string(owner->pw_name) +
                                  ", lock file @LOCK@ (cannot read its PID)\n",
                              0));
    expect_same_settings(rig.pty.settings(), rig.before);
}

// Every devpts instance numbers its ptys from 0: a container's pts/N is
// not this one's.
TEST(PortsInUseElsewhere, APtyOfTheSameNumberInAnotherDevptsIsNoHolder) {
    PortRig rig;
    const struct stat node = status_of(rig.pty.slave_path());
    HoldingChild other(minor(node.st_rdev));
    if (!other.holding()) GTEST_SKIP() << "no devpts instance of its own: " << std::strerror(other.error());
    const struct stat held = status_of("/proc/" + std::to_string(other.pid()) + "/fd/" + std::to_string(other.fd()));
    ASSERT_EQ(held.st_rdev, node.st_rdev);
    ASSERT_NE(held.st_dev, node.st_dev);
    DevicePortOpener opener(rig.notes, "/sys", rig.places());
    HostedPortTable table(opener, rig.notes);
    EXPECT_EQ(table.com_port_base(0), 0x3F8);
    EXPECT_EQ(rig.notes.str(), "");
}

// Taken between the look before the open and the program's own flock: the
// flock refuses it, and the port is still left as it was.
TEST(PortsInUseElsewhere, ALockTheLookMissedIsFoundByTheProgramsOwnFlock) {
    PortRig rig;
    HoldingChild holder(rig.pty.slave_path(), Hold::FLOCK);
    ASSERT_TRUE(holder.holding());
    // A procfs with no locks to show, nor any process.
    TempTree proc;
    DevicePortOpener opener(rig.notes, "/sys", LockPlaces{proc.root(), {rig.locks.root()}});
    {
        HostedPortTable table(opener, rig.notes);
        EXPECT_EQ(table.com_port_base(0), 0);
    }
    EXPECT_EQ(rig.notes.str(), "talverin: COM1 " + rig.pty.slave_path() + ": locked by another process\n");
    expect_same_settings(rig.pty.settings(), rig.before);
}

// As `flock /dev/ttyUSB0 talverin` leaves it: the lock is held through a
// descriptor the program was given, so it is the program's.
TEST(PortsInUseElsewhere, ALockHeldThroughTheProgramsOwnDescriptorIsItsOwn) {
    PortRig rig;
    const int inherited = open(rig.pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(inherited, 0);
    ASSERT_EQ(flock(inherited, LOCK_EX | LOCK_NB), 0);
    DevicePortOpener opener(rig.notes, "/sys", rig.places());
    {
        HostedPortTable table(opener, rig.notes);
        EXPECT_EQ(table.com_port_base(0), 0x3F8);
    }
    EXPECT_EQ(rig.notes.str(), "");
    close(inherited);
    expect_same_settings(rig.pty.settings(), rig.before);
}

TEST(PortLock, HeldWhileThePortIsHeldAndLetGoOnlyWithItsSettingsBack) {
    PortRig rig;
    const struct stat node = status_of(rig.pty.slave_path());
    // Opened before the port is had exclusively, which refuses later opens.
    HoldingChild other(rig.pty.slave_path(), Hold::OPEN);
    ASSERT_TRUE(other.holding());
    DevicePortOpener opener(rig.notes, "/sys", rig.places());
    {
        OpenedPort port = opener.open_serial(rig.pty.slave_path(), "COM1");
        ASSERT_NE(port.registers, nullptr) << port.reason;
        EXPECT_EQ(rig.notes.str(), "talverin: COM1 " + rig.pty.slave_path() + ": also open in process " +
                                       std::to_string(other.pid()) + " (portholder)" + WARNING_TAIL);
        EXPECT_EQ(flock_pids("/proc", node), std::vector<pid_t>{getpid()});
        EXPECT_EQ(other.try_lock(), EWOULDBLOCK);
        EXPECT_EQ((rig.pty.settings().c_lflag & ICANON), tcflag_t{0}) << "raw while held";
        // The other waits for the lock, and reads the settings the moment
        // it has it.
        other.lock_when_free();
        bool waiting = false;
        for (int waited = 0; waited < 10000 && !waiting; waited += 5) {
            waiting = waits_for_flock(other.pid());
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(waiting);
    }
    expect_same_settings(other.settings_once_locked(), rig.before);
    EXPECT_EQ(flock_pids("/proc", node), std::vector<pid_t>{other.pid()});
}

// The forced port is looked up and is not there: the message and status
// of a forced port the table does not list.
TEST(PortLock, AForcedPortWithALockFileIsAForcedPortThatIsNotThere) {
    PortRig rig;
    const auto holder = a_running_process();
    rig.lock_file(ascii_lock(holder->pid()));
    DevicePortOpener opener(rig.notes, "/sys", rig.places());
    std::string console;
    EXPECT_EQ(run_hosted({std::string(TALVERIN_SOURCE_DIR) + "/examples", "/C1"}, opener, rig.notes, console), 255);
    EXPECT_EQ(console, BANNER + DETECTING + "\a\n\rInadequate port designation!\n");
    EXPECT_EQ(rig.notes.str(), rig.fill("talverin: @PORT@: locked by process @PID@ (portholder), lock file @LOCK@\n",
                                        holder->pid()));
    expect_same_settings(rig.pty.settings(), rig.before);
}

TEST(ProcLocks, OnlyHeldFlocksOnTheFileItselfCount) {
    struct stat node {};
    node.st_dev = makedev(0, 0x1b);
    node.st_ino = 3;
    struct Case {
        const char* text;
        std::vector<pid_t> pids;
    };
    const Case cases[] = {
        {"1: FLOCK  ADVISORY  WRITE 1234 00:1b:3 0 EOF\n", {1234}},
        {"1: FLOCK  ADVISORY  READ 1234 00:1b:3 0 EOF\n2: FLOCK  ADVISORY  READ 99 00:1b:3 0 EOF\n", {1234, 99}},
        {"1: FLOCK  ADVISORY  WRITE 1234 00:1b:3 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 99 00:1b:3 0 EOF\n", {1234}},
        {"1: FLOCK  ADVISORY  WRITE 0 00:1b:3 0 EOF\n", {0}},  // not seen from here
        {"1: FLOCK  ADVISORY  WRITE 1234 00:1b:3 0 EOF", {1234}},
        {"1: POSIX  ADVISORY  WRITE 1234 00:1b:3 0 EOF\n", {}},
        {"1: OFDLCK ADVISORY  WRITE -1 00:1b:3 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 1234 00:1b:4 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 1234 00:1c:3 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 1234 00:27:3 0 EOF\n", {}},  // the numbers are hex
        {"1: FLOCK  ADVISORY  WRITE 1234 01:1b:3 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 1234 00:1b 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 12x4 00:1b:3 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 1234 <none>:0 0 EOF\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(flock_pids_in(c.text, node), c.pids) << c.text;
}

// build/talverin itself.
TEST(HostedProgramPortsInUse, DetectionPassesOverALockedPortAndWarnsOfOneOpenElsewhere) {
    PtyPair locked;
    PtyPair shared;
    const termios before = locked.make_cooked(B2400);
    HoldingChild locker(locked.slave_path(), Hold::FLOCK);
    HoldingChild opener(shared.slave_path(), Hold::OPEN);
    ASSERT_TRUE(locker.holding());
    ASSERT_TRUE(opener.holding());
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", locked.slave_path()}, {"TALVERIN_COM2", shared.slave_path()}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    const std::string expected_err =
        "talverin: COM1 " + locked.slave_path() + ": locked by process " + std::to_string(locker.pid()) +
        " (portholder)\n" + "talverin: COM2 " + shared.slave_path() + ": also open in process " +
        std::to_string(opener.pid()) + " (portholder)" + WARNING_TAIL;
    SpawnedChild program(built_program("talverin"), {"examples"}, options);
    // Both are named in the first pass; the passes go on without a word.
    for (int waited = 0; waited < 10000 && program.err_so_far() != expected_err; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    program.send(SIGINT);
    const ChildResult result = program.wait();
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, BANNER + DETECTING + BREAK);
    EXPECT_EQ(result.err, expected_err);
    expect_same_settings(locked.settings(), before);
    EXPECT_EQ(locked.received(20), std::vector<std::uint8_t>{});
}

TEST(HostedProgramPortsInUse, AForcedPortThatIsLockedEndsWithStatus255) {
    PtyPair locked;
    const termios before = locked.make_cooked(B2400);
    HoldingChild locker(locked.slave_path(), Hold::FLOCK);
    ASSERT_TRUE(locker.holding());
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", locked.slave_path()}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    SpawnedChild program(built_program("talverin"), {"examples", "/C1"}, options);
    const ChildResult result = program.wait();
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out, BANNER + DETECTING + "\a\n\rInadequate port designation!\n");
    EXPECT_EQ(result.err, "talverin: COM1 " + locked.slave_path() + ": locked by process " +
                              std::to_string(locker.pid()) + " (portholder)\n");
    expect_same_settings(locked.settings(), before);
    EXPECT_EQ(locked.received(20), std::vector<std::uint8_t>{});
}

}  // namespace
}  // namespace talverin::testing
