// talverin-ports on slots that name serial servers: one that serves, one
// that refuses COM-PORT-OPTION, one that no one listens on.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace talverin::testing
