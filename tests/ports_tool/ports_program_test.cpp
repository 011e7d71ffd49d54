// build/talverin-ports as a user runs it: every slot set through the
// environment, the fake machine's trees named by its testing options.
// The JSON is checked against one written out by hand.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "ports_tool/fake_machine.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [placeholder, value] : values) {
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
    Table() {
        machine.drivers(FakeMachine::driver_line("pty_slave", device_of(pty1.slave_path()), "pty:slave") +
                        FakeMachine::driver_line("pty_slave", device_of(pty2.slave_path()), "pty:slave"));
        machine.process(4242, "minicom");
        machine.lock_file("LCK..pts_" + pts2(), "      4242\n");
        nodes.file("plain", "data");
        mkfifo(nodes.path("fifo").c_str(), 0600);
        env = {{"TALVERIN_COM1", pty1.slave_path()}, {"TALVERIN_COM2", pty2.slave_path()},
               {"TALVERIN_COM3", nodes.path("ttyUSB7")}, {"TALVERIN_COM4", "NONE"},
               {"TALVERIN_LPT1", nodes.path("fifo")},    {"TALVERIN_LPT2", nodes.path("plain")},
               {"TALVERIN_LPT3", "/dev/null"},            {"TALVERIN_LPT4", "none"}};
    }
    std::string pts2() const { return std::filesystem::path(pty2.slave_path()).filename().string(); }
    std::string fill(const std::string& text) const {
        return replaced(text, {{"@PTY1@", pty1.slave_path()},
                               {"@PTY2@", pty2.slave_path()},
                               {"@PTS2@", pts2()},
                               {"@LOCK@", machine.lock_dir()},
                               {"@NODES@", nodes.root()}});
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
    PtyPair pty1;
    PtyPair pty2;
    TempTree nodes;
    std::vector<std::pair<std::string, std::string>> env;
};

const char* const EXPECTED_JSON = R"({
  "slots": [
    {"slot": "COM1", "kind": "serial", "device": "@PTY1@", "source": "environment",
     "state": "present", "reason": null, "hint": null, "holders": [], "notes": [], "opened": true,
     "lines": null, "lines_from": null, "lines_not_read": "the tty has no modem lines",
     "driver": "pty_slave", "low_latency": null, "rx_trig_bytes": null, "latency_timer_ms": null},
    {"slot": "COM2", "kind": "serial", "device": "@PTY2@", "source": "environment",
     "state": "absent", "reason": "busy: in use by another program", "hint": null,
     "holders": [{"pid": 4242, "name": "minicom", "lock_file": "@LOCK@/LCK..pts_@PTS2@"}], "notes": [],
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

const char* const EXPECTED_TEXT =
    "COM1: @PTY1@ (from TALVERIN_COM1)\n"
    "  present\n"
    "  driver: pty_slave\n"
    "  lines not read: the tty has no modem lines\n"
    "\n"
    "COM2: @PTY2@ (from TALVERIN_COM2)\n"
    "  absent: busy: in use by another program\n"
    "  in use by PID 4242 (minicom), lock file @LOCK@/LCK..pts_@PTS2@\n"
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
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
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
    std::vector<std::string> args = table.machine.place_options();
    args.push_back("--watch");
    SpawnOptions options;
    options.env = table.env;
    SpawnedChild child(built_program("talverin-ports"), args, options);
    const std::string expected = table.fill(EXPECTED_TEXT);
    for (int waited = 0; waited < 10000 && child.out_so_far() != expected; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.send(SIGINT);
    const ChildResult result = child.wait();
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
}

TEST(PortsProgram, UsageAndVersion) {
    const ChildResult both = run_child(built_program("talverin-ports"), {"--json", "--watch"});
    ASSERT_TRUE(both.exited);
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_EQ(both.out, "");
    EXPECT_NE(both.err.find("usage: talverin-ports [--json | --watch] [--open]"), std::string::npos);
    const ChildResult version = run_child(built_program("talverin-ports"), {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "talverin-ports 3.3\n");
}

// A user outside the group the port is open to: the reason and the cure.
// The program runs from a copy under /tmp, since that user may not reach
// the build (under /root, say); the fake machine's trees are there too.
TEST(PortsProgram, UserOutsideThePortsGroupIsToldWhichToJoin) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a tty to the group dialout and run talverin-ports as nobody";
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "needs a group named dialout";
    const Table table;
    ASSERT_EQ(chown(table.pty1.slave_path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(table.pty1.slave_path().c_str(), 0660), 0);
    const TempTree place;
    const std::string program = place.path("talverin-ports");
    std::filesystem::copy_file(built_program("talverin-ports"), program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::vector<std::string> args = table.machine.place_options();
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", table.pty1.slave_path()}};
    options.working_dir = place.root();
    options.as_user = NOBODY;
    SpawnedChild child(program, args, options);
    const ChildResult result = child.wait();
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string path = table.pty1.slave_path();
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
