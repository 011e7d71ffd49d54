// build/talverin-ports as a user runs it: every slot set through the
// environment, the fake machine's trees named by its testing options.
// The JSON is checked against one written out by hand.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "ports_tool/fake_machine.h"
#include "support/case_name.h"
#include "support/from_hex.h"
#include "support/holding_child.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// Pairs are applied in order, so a later pair also searches text that an earlier value brought in.
// A placeholder must not be empty: an empty one is found again at the end of the growing text, and
// the loop would not end.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [placeholder, value] : values) {
        // The search goes on after the value just put in, so a value holding its own placeholder
        // is not expanded again. With /dev/pts/3 put in for @PTY1@, it resumes ten characters
        // further on.
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

// Every kind of slot but the parallel ports' present ones, which need a
// parallel port.
struct Table {
    // The members are built before this body runs, so the slave paths and the temporary directory
    // already exist and can be written into the drivers list, the lock file name and the
    // environment.
    Table() {
        // The pty slaves are listed by device number under the driver name that the expected
        // output shows for COM1 and COM2.
        machine.drivers(FakeMachine::driver_line("pty_slave", device_of(pty1.slave_path()), "pty:slave") +
                        FakeMachine::driver_line("pty_slave", device_of(pty2.slave_path()), "pty:slave"));
        // The process has to exist on the fake machine for its lock to count. A lock file whose
        // PID has no process is reported as stale and leaves the port present, as COM4 of
        // InUseTable shows.
        machine.process(4242, "minicom");
        // The text form of a lock file: the PID in decimal, padded with blanks to ten characters,
        // then a newline. InUseTable covers the binary form.
        machine.lock_file("LCK..pts_" + pts2(), "      4242\n");
        nodes.file("plain", "data");
        // A plain open of a fifo for reading waits for a writer, and this one has none. A program
        // that opened the node that way before looking at its type would hang here instead of
        // reporting that it is not a character device.
        mkfifo(nodes.path("fifo").c_str(), 0600);
        // ttyUSB7 is not created, which gives COM3 its "no such node". COM4 and LPT4 spell the
        // word for an empty slot in different cases, and both are expected to read as none in the
        // output.
        env = {{"TALVERIN_COM1", pty1.slave_path()}, {"TALVERIN_COM2", pty2.slave_path()},
               {"TALVERIN_COM3", nodes.path("ttyUSB7")}, {"TALVERIN_COM4", "NONE"},
               {"TALVERIN_LPT1", nodes.path("fifo")},    {"TALVERIN_LPT2", nodes.path("plain")},
               {"TALVERIN_LPT3", "/dev/null"},            {"TALVERIN_LPT4", "none"}};
    }
    // The last part of the slave's path, which the lock file name carries after "pts_": /dev/pts/7
    // gives 7, and so LCK..pts_7.
    std::string pts2() const { return std::filesystem::path(pty2.slave_path()).filename().string(); }
    // Pty numbers and temporary directories differ from run to run, so the expected texts hold
    // placeholders and are completed here from the same objects that set up the environment.
    std::string fill(const std::string& text) const {
        return replaced(text, {{"@PTY1@", pty1.slave_path()},
                               {"@PTY2@", pty2.slave_path()},
                               {"@PTS2@", pts2()},
                               {"@LOCK@", machine.lock_dir()},
                               {"@NODES@", nodes.root()}});
    }
    // The options naming the fake machine's trees go first, then the caller's. The call returns
    // once the child has ended, so it does not suit --watch, which runs until a signal.
    ChildResult run(std::vector<std::string> args) const {
        std::vector<std::string> all = machine.place_options();
        all.insert(all.end(), args.begin(), args.end());
        SpawnOptions options;
        options.env = env;
        SpawnedChild child(built_program("talverin-ports"), all, options);
        return child.wait();
    }

    FakeMachine machine;
    PtyPair pty1;
    PtyPair pty2;
    TempTree nodes;
    std::vector<std::pair<std::string, std::string>> env;
};

// Compared after parsing, so spacing and the order of keys do not matter, but the order of slots
// does. A key with nothing to tell is expected as null, so leaving one out, or adding one, fails
// the test. A serial slot ends in driver and tuning keys where a parallel one has status_register.
const char* const EXPECTED_JSON = R"({
  "slots": [
    {"slot": "COM1", "kind": "serial", "device": "@PTY1@", "source": "environment",
     "state": "present", "reason": null, "hint": null, "holders": [], "notes": [], "opened": true,
     "lines": null, "lines_from": null, "lines_not_read": "the tty has no modem lines",
     "driver": "pty_slave", "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "COM2", "kind": "serial", "device": "@PTY2@", "source": "environment",
     "state": "locked", "reason": null, "hint": null,
     "holders": [{"how": "lock_file", "pid": 4242, "name": "minicom", "lock_file": "@LOCK@/LCK..pts_@PTS2@"}],
     "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null,
     "driver": "pty_slave", "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "COM3", "kind": "serial", "device": "@NODES@/ttyUSB7", "source": "environment",
     "state": "absent", "reason": "no such node", "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null,
     "driver": null, "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "COM4", "kind": "serial", "device": null, "source": "environment",
     "state": "empty", "reason": null, "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null,
     "driver": null, "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "LPT1", "kind": "parallel", "device": "@NODES@/fifo", "source": "environment",
     "state": "absent", "reason": "not a character device", "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null, "status_register": null},
    {"slot": "LPT2", "kind": "parallel", "device": "@NODES@/plain", "source": "environment",
     "state": "absent", "reason": "not a character device", "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null, "status_register": null},
    {"slot": "LPT3", "kind": "parallel", "device": "/dev/null", "source": "environment",
     "state": "absent", "reason": "not a ppdev parallel port", "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null, "status_register": null},
    {"slot": "LPT4", "kind": "parallel", "device": null, "source": "environment",
     "state": "empty", "reason": null, "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null, "status_register": null}
  ]
})";

// Compared byte for byte: a blank line stands between blocks and none follows the last. Facts that
// are null in the JSON get no line here, so the absent and empty slots have just a heading and a
// state.
const char* const EXPECTED_TEXT =
    "COM1: @PTY1@ (from TALVERIN_COM1)\n"
    "  present\n"
    "  driver: pty_slave\n"
    "  lines not read: the tty has no modem lines\n"
    "\n"
    "COM2: @PTY2@ (from TALVERIN_COM2)\n"
    "  locked: talverin passes it over\n"
    "  locked by process 4242 (minicom), lock file @LOCK@/LCK..pts_@PTS2@\n"
    "  driver: pty_slave\n"
    "\n"
    "COM3: @NODES@/ttyUSB7 (from TALVERIN_COM3)\n"
    "  absent: no such node\n"
    "\n"
    "COM4: none (from TALVERIN_COM4)\n"
    "  empty\n"
    "\n"
    "LPT1: @NODES@/fifo (from TALVERIN_LPT1)\n"
    "  absent: not a character device\n"
    "\n"
    "LPT2: @NODES@/plain (from TALVERIN_LPT2)\n"
    "  absent: not a character device\n"
    "\n"
    "LPT3: /dev/null (from TALVERIN_LPT3)\n"
    "  absent: not a ppdev parallel port\n"
    "\n"
    "LPT4: none (from TALVERIN_LPT4)\n"
    "  empty\n";

TEST(PortsProgram, JsonIsTheDocumentedSchema) {
    const Table table;
    const ChildResult result = table.run({"--json"});
    // The exit code is looked at only once the child is known to have exited, not to have been
    // ended by a signal.
    ASSERT_TRUE(result.exited);
    // Locked, absent and empty slots are findings, not failures, so the status is still 0.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Output that is not valid JSON makes parse throw, which the test framework reports as a
    // failure of this test.
    EXPECT_EQ(nlohmann::json::parse(result.out), nlohmann::json::parse(table.fill(EXPECTED_JSON)));
}

TEST(PortsProgram, TextHasOneBlockPerSlot) {
    const Table table;
    const ChildResult result = table.run({});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, table.fill(EXPECTED_TEXT));
}

// Watched into a file: the table once, and nothing more while no line
// changes; Ctrl-C ends it with status 0.
TEST(PortsProgram, WatchEndsOnCtrlC) {
    const Table table;
    // The child is started by hand here because its output has to be read, and a signal sent,
    // while it still runs.
    std::vector<std::string> args = table.machine.place_options();
    args.push_back("--watch");
    SpawnOptions options;
    options.env = table.env;
    SpawnedChild child(built_program("talverin-ports"), args, options);
    const std::string expected = table.fill(EXPECTED_TEXT);
    // Waits in steps of 5 ms until the whole table is out, at most 2000 steps or about ten seconds
    // of sleep. A signal sent sooner could reach the program before it is ready to handle it. If
    // the time runs out, the signal is sent all the same and the comparison below shows what was
    // written.
    for (int waited = 0; waited < 10000 && child.out_so_far() != expected; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.send(SIGINT);
    const ChildResult result = child.wait();
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    // The result covers the output up to the child's end, so a table printed again, or anything
    // added on the way out, would fail here.
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
}

// Serial slots that other programs hold, each as the program would judge
// it: locked by a lock file, by a flock whose holder is seen and by one
// whose holder is not; open elsewhere, with a stale lock file beside.
struct InUseTable {
    // One pty per situation, in slot order: ptys[0] is COM1 and ptys[3] is COM4. All four are
    // listed as pty slaves, so the differences between the verdicts come from the holders alone.
    InUseTable() {
        machine.drivers(FakeMachine::driver_line("pty_slave", device_of(ptys[0].slave_path()), "pty:slave") +
                        FakeMachine::driver_line("pty_slave", device_of(ptys[1].slave_path()), "pty:slave") +
                        FakeMachine::driver_line("pty_slave", device_of(ptys[2].slave_path()), "pty:slave") +
                        FakeMachine::driver_line("pty_slave", device_of(ptys[3].slave_path()), "pty:slave"));
        machine.process(4242, "minicom");
        machine.process(5150, "picocom");
        machine.process(77, "screen");
        const std::int32_t minicom = 4242;
        // The binary form of a lock file: the PID as a 32-bit integer in the machine's byte order,
        // with no newline. On a little-endian machine 4242 is the bytes 92 10 00 00, so the string
        // is given its length up front and filled by memcpy to keep the zero bytes.
        std::string binary(sizeof minicom, '\0');
        std::memcpy(binary.data(), &minicom, sizeof minicom);
        machine.lock_file("LCK..pts_" + pts(0), binary);
        machine.flock_held(5150, ptys[1].slave_path());
        // PID 0 stands for a lock whose holder cannot be seen. The port is still expected to be
        // locked, with pid and name null in the JSON and "another process" in the text.
        machine.flock_held(0, ptys[2].slave_path());
        // Being open elsewhere does not lock a port: this slot is expected to be present and
        // opened, with process 77 listed as a holder.
        machine.holds_open(77, 4, ptys[3].slave_path());
        // No process 31337 is set up, so this file is stale: it becomes a note, and not a holder
        // or a lock.
        machine.lock_file("LCK..pts_" + pts(3), "     31337\n");
        // Slots count from 1 and ptys from 0. Just the serial slots are set here, while both
        // expected outputs show the parallel ones as empty with the environment as their source.
        for (unsigned i = 0; i < 4; ++i) env.emplace_back("TALVERIN_COM" + std::to_string(i + 1), ptys[i].slave_path());
    }
    std::string pts(unsigned i) const { return std::filesystem::path(ptys[i].slave_path()).filename().string(); }
    // Builds a path and a number placeholder for each pty, counted from 1 like the slots: ptys[0]
    // fills @PTY1@ and @PTS1@.
    std::string fill(const std::string& text) const {
        std::vector<std::pair<std::string, std::string>> values{{"@LOCK@", machine.lock_dir()}};
        for (unsigned i = 0; i < 4; ++i) {
            values.emplace_back("@PTY" + std::to_string(i + 1) + "@", ptys[i].slave_path());
            values.emplace_back("@PTS" + std::to_string(i + 1) + "@", pts(i));
        }
        return replaced(text, values);
    }
    ChildResult run(std::vector<std::string> args) const {
        std::vector<std::string> all = machine.place_options();
        all.insert(all.end(), args.begin(), args.end());
        SpawnOptions options;
        options.env = env;
        SpawnedChild child(built_program("talverin-ports"), all, options);
        return child.wait();
    }

    FakeMachine machine;
    PtyPair ptys[4];
    std::vector<std::pair<std::string, std::string>> env;
};

// A locked port is not opened, so the three locked slots have opened false and no reason for
// unread lines. COM4 is opened, and gives its reason. The holder's lock_file is set only where the
// lock came from a file.
const char* const IN_USE_JSON = R"({
  "slots": [
    {"slot": "COM1", "kind": "serial", "device": "@PTY1@", "source": "environment",
     "state": "locked", "reason": null, "hint": null,
     "holders": [{"how": "lock_file", "pid": 4242, "name": "minicom", "lock_file": "@LOCK@/LCK..pts_@PTS1@"}],
     "notes": [], "opened": false, "lines": null, "lines_from": null, "lines_not_read": null,
     "driver": "pty_slave", "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "COM2", "kind": "serial", "device": "@PTY2@", "source": "environment",
     "state": "locked", "reason": null, "hint": null,
     "holders": [{"how": "flock", "pid": 5150, "name": "picocom", "lock_file": null}],
     "notes": [], "opened": false, "lines": null, "lines_from": null, "lines_not_read": null,
     "driver": "pty_slave", "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "COM3", "kind": "serial", "device": "@PTY3@", "source": "environment",
     "state": "locked", "reason": null, "hint": null,
     "holders": [{"how": "flock", "pid": null, "name": null, "lock_file": null}],
     "notes": [], "opened": false, "lines": null, "lines_from": null, "lines_not_read": null,
     "driver": "pty_slave", "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "COM4", "kind": "serial", "device": "@PTY4@", "source": "environment",
     "state": "present", "reason": null, "hint": null,
     "holders": [{"how": "open", "pid": 77, "name": "screen", "lock_file": null}],
     "notes": ["stale lock file @LOCK@/LCK..pts_@PTS4@: PID 31337 is not running"],
     "opened": true, "lines": null, "lines_from": null, "lines_not_read": "the tty has no modem lines",
     "driver": "pty_slave", "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "LPT1", "kind": "parallel", "device": null, "source": "environment",
     "state": "empty", "reason": null, "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null, "status_register": null},
    {"slot": "LPT2", "kind": "parallel", "device": null, "source": "environment",
     "state": "empty", "reason": null, "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null, "status_register": null},
    {"slot": "LPT3", "kind": "parallel", "device": null, "source": "environment",
     "state": "empty", "reason": null, "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null, "status_register": null},
    {"slot": "LPT4", "kind": "parallel", "device": null, "source": "environment",
     "state": "empty", "reason": null, "hint": null, "holders": [], "notes": [],
     "opened": false, "lines": null, "lines_from": null, "lines_not_read": null, "status_register": null}
  ]
})";

// The text words a lock and a mere open differently: "locked by" for the first three slots, "also
// open in" for COM4, whose stale lock file comes as a note after the holder.
const char* const IN_USE_TEXT =
    "COM1: @PTY1@ (from TALVERIN_COM1)\n"
    "  locked: talverin passes it over\n"
    "  locked by process 4242 (minicom), lock file @LOCK@/LCK..pts_@PTS1@\n"
    "  driver: pty_slave\n"
    "\n"
    "COM2: @PTY2@ (from TALVERIN_COM2)\n"
    "  locked: talverin passes it over\n"
    "  locked by process 5150 (picocom)\n"
    "  driver: pty_slave\n"
    "\n"
    "COM3: @PTY3@ (from TALVERIN_COM3)\n"
    "  locked: talverin passes it over\n"
    "  locked by another process\n"
    "  driver: pty_slave\n"
    "\n"
    "COM4: @PTY4@ (from TALVERIN_COM4)\n"
    "  present\n"
    "  also open in process 77 (screen)\n"
    "  note: stale lock file @LOCK@/LCK..pts_@PTS4@: PID 31337 is not running\n"
    "  driver: pty_slave\n"
    "  lines not read: the tty has no modem lines\n"
    "\n"
    "LPT1: none (from TALVERIN_LPT1)\n"
    "  empty\n"
    "\n"
    "LPT2: none (from TALVERIN_LPT2)\n"
    "  empty\n"
    "\n"
    "LPT3: none (from TALVERIN_LPT3)\n"
    "  empty\n"
    "\n"
    "LPT4: none (from TALVERIN_LPT4)\n"
    "  empty\n";

TEST(PortsProgram, PortsInUseAsJsonAndText) {
    const InUseTable table;
    const ChildResult json = table.run({"--json"});
    ASSERT_TRUE(json.exited);
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(table.fill(IN_USE_JSON)));
    // The second run sees the same machine as the first and still expects the note on the stale
    // lock file, so a run that removed that file would fail here.
    const ChildResult text = table.run({});
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_EQ(text.out, table.fill(IN_USE_TEXT));
}

// The machine's own /proc: ports that children of the test hold, judged as
// build/talverin judges them (tests/hosted_ports/port_locks_test.cpp).
// Among them a free pty whose number another devpts instance also has
// open, which is not busy.
TEST(PortsProgram, TheVerdictIsTheOneTheProgramActsOn) {
    PtyPair locked;
    PtyPair shared;
    PtyPair free_pty;
    HoldingChild locker(locked.slave_path(), HoldingChild::Hold::FLOCK);
    HoldingChild opener(shared.slave_path(), HoldingChild::Hold::OPEN);
    // Nothing is judged until both children have their hold; otherwise the program could look at a
    // port before it is locked or opened.
    ASSERT_TRUE(locker.holding());
    ASSERT_TRUE(opener.holding());
    // Takes the free pty's minor number, which is its number within a devpts instance. A search
    // that compared only that number or the path would take this child for a holder of free_pty.
    HoldingChild namesake(minor(device_of(free_pty.slave_path())));
    // An empty lock directory keeps the machine's own lock files out of the verdicts, while the
    // processes are still the real ones.
    TempTree locks;
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", locked.slave_path()},
                   {"TALVERIN_COM2", shared.slave_path()},
                   {"TALVERIN_COM3", free_pty.slave_path()}};
    SpawnedChild child(built_program("talverin-ports"), {"--json", "--lock-dir", locks.root()}, options);
    const ChildResult result = child.wait();
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    const nlohmann::json slots = nlohmann::json::parse(result.out)["slots"];
    // Cuts a slot down to its state and holders, the part this test is about, so the other fields
    // of a real machine's ports play no part.
    const auto verdict = [&slots](unsigned i) {
        return nlohmann::json{{"state", slots[i]["state"]}, {"holders", slots[i]["holders"]}};
    };
    EXPECT_EQ(verdict(0), nlohmann::json::parse(R"({"state": "locked", "holders": [{"how": "flock", "pid": )" +
                                                std::to_string(locker.pid()) +
                                                R"(, "name": "portholder", "lock_file": null}]})"));
    EXPECT_EQ(verdict(1), nlohmann::json::parse(R"({"state": "present", "holders": [{"how": "open", "pid": )" +
                                                std::to_string(opener.pid()) +
                                                R"(, "name": "portholder", "lock_file": null}]})"));
    EXPECT_EQ(verdict(2), nlohmann::json::parse(R"({"state": "present", "holders": []})"));
    // Checked last so that the verdicts above are tested even where the child could not get its
    // own devpts instance. There the third one has shown only that a free pty is free, so the test
    // is marked skipped rather than passed.
    if (!namesake.holding()) GTEST_SKIP() << "no devpts instance of its own: " << std::strerror(namesake.error());
}

// A TALVERIN_ value is bytes, and reaches the output as the user set it:
// escaped in the text, so nothing in it can write to the terminal, and
// whole in the JSON, its exact bytes in hex beside a text that is not
// UTF-8.
struct ValueCase {
    const char* name;
    // A std::string of raw bytes, which need not be valid UTF-8.
    std::string value;
    const char* text;         // the slot's block
    const char* json_device;  // its device in the JSON
    const char* device_hex;   // null: none, the value is UTF-8
};

// The test framework finds this through the namespace of ValueCase and uses it to print a
// parameter; without it, it would dump the bytes of the struct.
void PrintTo(const ValueCase& test, std::ostream* out) { *out << test.name; }

// In the text column a doubled backslash is one printed character, so \\xE9 means the four
// characters \xE9. For the Latin-1 byte the JSON text has U+FFFD (EF BF BD) in its place, and the
// hex ends in e9. The backslash case prints two backslashes, which keeps a typed \n apart from a
// real newline. Valid UTF-8 passes through unchanged.
const ValueCase VALUE_CASES[] = {
    {"Latin-1 byte", "/dev/caf\xe9", "COM1: /dev/caf\\xE9 (from TALVERIN_COM1)\n  absent: no such node\n",
     "/dev/caf\xEF\xBF\xBD", "2f6465762f636166e9"},
    {"newline", "/dev/a\nCOM2: b", "COM1: /dev/a\\nCOM2: b (from TALVERIN_COM1)\n  absent: no such node\n",
     "/dev/a\nCOM2: b", nullptr},
    {"clear screen", "/dev/x\x1b[2J", "COM1: /dev/x\\e[2J (from TALVERIN_COM1)\n  absent: no such node\n",
     "/dev/x\x1b[2J", nullptr},
    {"tab", "/dev/a\tb", "COM1: /dev/a\\tb (from TALVERIN_COM1)\n  absent: no such node\n", "/dev/a\tb", nullptr},
    {"DEL", "/dev/a\x7f", "COM1: /dev/a\\x7F (from TALVERIN_COM1)\n  absent: no such node\n", "/dev/a\x7f", nullptr},
    {"backslash", "/dev/a\\n", "COM1: /dev/a\\\\n (from TALVERIN_COM1)\n  absent: no such node\n", "/dev/a\\n",
     nullptr},
    {"UTF-8", "/dev/caf\xC3\xA9", "COM1: /dev/caf\xC3\xA9 (from TALVERIN_COM1)\n  absent: no such node\n",
     "/dev/caf\xC3\xA9", nullptr},
};

class PortsValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PortsValues, AreShownEscapedAndWrittenWhole) {
    const ValueCase& test = GetParam();
    SpawnOptions options;
    // The other seven slots are set to none, so the blocks after COM1 are known whatever ports the
    // machine has.
    options.env = {{"TALVERIN_COM1", test.value}, {"TALVERIN_COM2", "none"}, {"TALVERIN_COM3", "none"},
                   {"TALVERIN_COM4", "none"},     {"TALVERIN_LPT1", "none"}, {"TALVERIN_LPT2", "none"},
                   {"TALVERIN_LPT3", "none"},     {"TALVERIN_LPT4", "none"}};
    const TempTree locks;
    const ChildResult text = SpawnedChild(built_program("talverin-ports"), {"--lock-dir", locks.root()}, options).wait();
    ASSERT_TRUE(text.exited);
    EXPECT_EQ(text.exit_code, 0);
    // Takes the first block with its closing newline but not the blank line. If there is no blank
    // line, npos + 1 wraps to 0, the substring is empty and the comparison fails.
    EXPECT_EQ(text.out.substr(0, text.out.find("\n\n") + 1), test.text);
    // The last block must still be there in full, so an odd value in the first slot has not cut
    // the output short.
    EXPECT_TRUE(text.out.ends_with("\n\nLPT4: none (from TALVERIN_LPT4)\n  empty\n")) << text.out;

    const ChildResult json =
        SpawnedChild(built_program("talverin-ports"), {"--json", "--lock-dir", locks.root()}, options).wait();
    ASSERT_TRUE(json.exited);
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.err, "");
    const nlohmann::json slot = nlohmann::json::parse(json.out)["slots"][0];
    EXPECT_EQ(slot["device"], test.json_device);
    // The key is left out for a UTF-8 value, not set to null. It is looked up with contains
    // because operator[] on a const object must not be given a key it lacks.
    if (test.device_hex == nullptr) {
        EXPECT_FALSE(slot.contains("device_hex")) << slot;
    } else {
        EXPECT_EQ(slot["device_hex"], test.device_hex);
        // Decoding the hex has to give back exactly the bytes that were set, which the replaced
        // text in device no longer can.
        EXPECT_EQ(from_hex(slot["device_hex"]), test.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortsValues, ::testing::ValuesIn(VALUE_CASES),
                         [](const ::testing::TestParamInfo<ValueCase>& param) {
                             // Test names may hold only letters, digits and underscores, so a case
                             // name such as "Latin-1 byte" has to be converted first. The results
                             // must also differ from one another.
                             return joined_words(param.param.name);
                         });

// A holder's command name is what the process chose (one with a control
// character is taken for none): shown escaped, and written whole.
TEST(PortsProgram, AHoldersNameIsBytesToo) {
    FakeMachine machine;
    PtyPair pty;
    machine.drivers(FakeMachine::driver_line("pty_slave", device_of(pty.slave_path()), "pty:slave"));
    // Eight bytes: "mini", one backslash, "c", the byte E9, and "m". It tests both kinds of escape
    // at once, a doubled backslash and a byte that is not UTF-8.
    machine.process(4242, "mini\\c\xe9m");
    const std::string pts = std::filesystem::path(pty.slave_path()).filename().string();
    machine.lock_file("LCK..pts_" + pts, "      4242\n");
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}, {"TALVERIN_COM2", "none"}, {"TALVERIN_COM3", "none"},
                   {"TALVERIN_COM4", "none"},           {"TALVERIN_LPT1", "none"}, {"TALVERIN_LPT2", "none"},
                   {"TALVERIN_LPT3", "none"},           {"TALVERIN_LPT4", "none"}};
    std::vector<std::string> args = machine.place_options();
    const ChildResult text = SpawnedChild(built_program("talverin-ports"), args, options).wait();
    EXPECT_EQ(text.exit_code, 0);
    // Only the start of the output is compared, up to the lock line; what follows about the driver
    // and the other slots is covered by the table tests.
    EXPECT_TRUE(text.out.starts_with("COM1: " + pty.slave_path() + " (from TALVERIN_COM1)\n" +
                                     "  locked: talverin passes it over\n"
                                     "  locked by process 4242 (mini\\\\c\\xE9m), lock file " +
                                     machine.lock_dir() + "/LCK..pts_" + pts + "\n"))
        << text.out;
    args.push_back("--json");
    const ChildResult json = SpawnedChild(built_program("talverin-ports"), args, options).wait();
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out)["slots"][0]["holders"],
              nlohmann::json::parse(R"([{"how": "lock_file", "pid": 4242, "name": "mini\\c\ufffdm",
                                         "name_hex": "6d696e695c63e96d", "lock_file": ")" +
                                    machine.lock_dir() + "/LCK..pts_" + pts + "\"}]"));
}

// A lock file its user may not read, root's standing for another user's:
// the slot is locked, as the program judges it, and the lock named.
TEST(PortsProgram, AnUnreadableLockFileLocksTheSlot) {
    PtyPair pty;
    TempTree locks;
    const std::string lock = locks.path("LCK..pts_" + std::filesystem::path(pty.slave_path()).filename().string());
    locks.file(std::filesystem::path(lock).filename(), "      4242\n");
    ASSERT_EQ(chmod(lock.c_str(), 0000), 0);
    const passwd* owner = getpwuid(geteuid());
    ASSERT_NE(owner, nullptr);
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}};
    if (geteuid() == 0) options.as_user = NOBODY;
    const ChildResult json =
        SpawnedChild(built_program("talverin-ports"), {"--json", "--lock-dir", locks.root()}, options).wait();
    ASSERT_TRUE(json.exited);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const nlohmann::json slot = nlohmann::json::parse(json.out)["slots"][0];
    EXPECT_EQ(slot["state"], "locked");
    const nlohmann::json holder = {{"how", "lock_file"}, {"pid", nullptr}, {"name", nullptr}, {"lock_file", lock}};
    EXPECT_EQ(slot["holders"], nlohmann::json::array({holder}));
    const ChildResult text =
        SpawnedChild(built_program("talverin-ports"), {"--lock-dir", locks.root()}, options).wait();
    EXPECT_NE(text.out.find("  locked by a process of user " + std::string(owner->pw_name) + ", lock file " + lock +
                            " (cannot read its PID)\n"),
              std::string::npos)
        << text.out;
}

TEST(PortsProgram, UsageAndVersion) {
    // The two options exclude each other. Wrong usage gives status 2, with the message on stderr
    // and nothing on stdout, so a script reading the JSON is not handed the usage text.
    const ChildResult both = run_child(built_program("talverin-ports"), {"--json", "--watch"});
    ASSERT_TRUE(both.exited);
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_EQ(both.out, "");
    EXPECT_NE(both.err.find("usage: talverin-ports [--json | --watch] [--open]"), std::string::npos);
    const ChildResult version = run_child(built_program("talverin-ports"), {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The version is written out in full, so this line has to change along with the program's
    // version.
    EXPECT_EQ(version.out, "talverin-ports 3.3\n");
}

// A user outside the group the port is open to: the reason and the cure.
// The program runs from a copy under /tmp, since that user may not reach
// the build (under /root, say); the fake machine's trees are there too.
TEST(PortsProgram, UserOutsideThePortsGroupIsToldWhichToJoin) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a tty to the group dialout and run talverin-ports as nobody";
    // Returns null when there is no such group. Otherwise it points to storage owned by the C
    // library, which a later group lookup may overwrite.
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "needs a group named dialout";
    const Table table;
    // Owner root, group dialout and mode 0660 leave nothing for others, so nobody is refused for
    // want of the group alone. The slave belongs to this test's own pty, so no real port is
    // changed.
    ASSERT_EQ(chown(table.pty1.slave_path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(table.pty1.slave_path().c_str(), 0660), 0);
    const TempTree place;
    const std::string program = place.path("talverin-ports");
    std::filesystem::copy_file(built_program("talverin-ports"), program);
    // The copy must be readable and executable by a user who is neither its owner nor in its
    // group.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::vector<std::string> args = table.machine.place_options();
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", table.pty1.slave_path()}};
    // The child also starts in the copy's directory, since the test's own working directory may be
    // closed to that user.
    options.working_dir = place.root();
    options.as_user = NOBODY;
    SpawnedChild child(program, args, options);
    const ChildResult result = child.wait();
    ASSERT_TRUE(result.exited);
    // The program's stderr is added to the failure message, as a copy that could not start or a
    // tree it could not read would otherwise be hard to tell apart.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string path = table.pty1.slave_path();
    // A port that may not be opened counts as absent, with the system's error text as the reason.
    // The hint names the port's group and the user the program runs as. The closing blank line
    // shows that the block holds nothing more.
    EXPECT_TRUE(result.out.starts_with("COM1: " + path + " (from TALVERIN_COM1)\n" +
                                       "  absent: Permission denied\n"
                                       "  hint: " +
                                       path +
                                       " is open to the group dialout; join it with: sudo usermod -aG dialout "
                                       "nobody (then log in again)\n\n"))
        << result.out;
}

}  // namespace
}  // namespace talverin::testing
