// talverin-ports on slots that name serial servers: one that serves, one
// that refuses COM-PORT-OPTION, one that no one listens on, names that
// cannot be found, a server whose lines change while they are watched and
// one that floods the look.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/closed_port.h"
#include "support/fake_com_port_server.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

using Server = FakeComPortServer;

TEST(RemoteSlots, AreListedReachableOrNotWithTheServersAnswerAndLines) {
    Server serving;
    // This one replies DONT to the client's offer of the option, which is what the absent line for
    // COM2 rests on.
    Server refusing(Server::Mode::REFUSES_COM_PORT);
    const std::string nowhere = "rfc2217://127.0.0.1:" + std::to_string(closed_port());
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", serving.url()}, {"TALVERIN_COM2", refusing.url()},
                   {"TALVERIN_COM3", nowhere}};
    SpawnedChild child(built_program("talverin-ports"), {}, options);
    const ChildResult result = child.wait();
    EXPECT_EQ(result.exit_code, 0);
    // The whole output is compared as one string, so slot order and blank lines count as well. DSR
    // is off because the fake server derives it from RTS, which is off; CTS and DCD are on there
    // whatever the client does.
    std::string expected = "COM1: " + serving.url() +
                           " (from TALVERIN_COM1)\n"
                           "  present\n"
                           "  note: the server agreed to COM-PORT-OPTION\n"
                           "  driver: rfc2217\n"
                           "  lines (NOTIFY-MODEMSTATE): CTS on, DSR off, DCD on, RI off; DTR off, RTS off\n"
                           "\n"
                           "COM2: " +
                           refusing.url() +
                           " (from TALVERIN_COM2)\n"
                           "  absent: the server will not do COM-PORT-OPTION (RFC 2217): not a serial server, or one "
                           "without modem lines\n"
                           "\n"
                           "COM3: " +
                           nowhere +
                           " (from TALVERIN_COM3)\n"
                           "  absent: unreachable: cannot connect: Connection refused\n"
                           "\n"
                           "COM4: none (from TALVERIN_COM4)\n"
                           "  empty\n";
    // Each block starts with the blank line that separates it from the one before, so the output
    // ends without one.
    for (const char* lpt : {"LPT1", "LPT2", "LPT3", "LPT4"}) {
        expected += std::string("\n") + lpt + ": none (from TALVERIN_" + lpt + ")\n  empty\n";
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    // The server marks the client gone only after its read loop has ended, so the settings and
    // violations read below are final. Without this wait they could be read while bytes were still
    // being parsed.
    ASSERT_TRUE(serving.wait_for_close(std::chrono::seconds(5)));
    // The port must be left as it was found: a line speed or DTR left changed would fail here.
    EXPECT_EQ(serving.settings(), Server::found());
    EXPECT_EQ(serving.violations(), std::vector<std::string>{});
}


// A name that cannot be found is no port, as the program says too, with
// the same reason.
TEST(RemoteSlots, ANameThatCannotBeFoundIsAbsentWithTheProgramsReason) {
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", "rfc2217://[zz::1]:2217"},
                   {"TALVERIN_COM2", "rfc2217://[fe80::1%nosuchif0]:2217"}};
    SpawnedChild child(built_program("talverin-ports"), {}, options);
    const ChildResult result = child.wait();
    EXPECT_EQ(result.exit_code, 0);
    const std::string expected = "COM1: rfc2217://[zz::1]:2217 (from TALVERIN_COM1)\n"
                                 "  absent: [zz::1] is not an IPv6 address\n"
                                 "\n"
                                 "COM2: rfc2217://[fe80::1%nosuchif0]:2217 (from TALVERIN_COM2)\n"
                                 "  absent: no network interface nosuchif0 for fe80::1%nosuchif0\n";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
    EXPECT_EQ(result.err, "");
}

bool wait_for_out(SpawnedChild& child, const std::string& text, std::chrono::seconds longest) {
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (child.out_so_far().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !child.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// --watch reads a remote slot's lines again through the connection it
// holds, and puts the server's port back when it ends.
TEST(RemoteSlots, WatchedLinesAreReadAgain) {
    Server server;
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", server.url()}};
    SpawnedChild child(built_program("talverin-ports"), {"--watch"}, options);
    const std::string on = "lines (NOTIFY-MODEMSTATE): CTS on, DSR off, DCD on, RI off; DTR off, RTS off\n";
    ASSERT_TRUE(wait_for_out(child, "  " + on, std::chrono::seconds(10))) << child.out_so_far();
    server.set_lines_on(false);
    const std::string off = "COM1 lines (NOTIFY-MODEMSTATE): CTS off, DSR off, DCD off, RI off; DTR off, RTS off\n";
    EXPECT_TRUE(wait_for_out(child, off, std::chrono::seconds(10))) << child.out_so_far();
    server.set_lines_on(true);
    EXPECT_TRUE(wait_for_out(child, off + "COM1 " + on, std::chrono::seconds(10))) << child.out_so_far();
    child.send(SIGINT);
    const ChildResult result = child.wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(server.wait_for_close(std::chrono::seconds(5)));
    EXPECT_EQ(server.settings(), Server::found());
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
}

long peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A server that floods data from the moment it is connected to, ahead of
// every answer: the look holds talverin-ports' memory where it was (the
// socket is not read while a few KiB wait) and finds no answer in time.
TEST(RemoteSlots, AServerThatFloodsTheLookLeavesTheMemoryAsItWas) {
    Server::Script script;
    script.misdeed = Server::Misdeed::FLOODS_DATA;
    script.from = Server::From::ACCEPT;
    Server server(script);
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", server.url()}};
    SpawnedChild child(built_program("talverin-ports"), {}, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.accepted() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(server.accepted());
    const long first = peak_rss_kib(child.pid());
    long peak = first;
    while (child.running() && peak - first < 64 * 1024) {
        peak = std::max(peak, peak_rss_kib(child.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(peak - first, 32 * 1024) << "peak RSS " << first << " KiB, then " << peak << " KiB";
    const ChildResult result = child.wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("  absent: the server did not answer in time\n"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace talverin::testing
