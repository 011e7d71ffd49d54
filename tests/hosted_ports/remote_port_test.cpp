// A port slot naming a serial server, rfc2217://HOST:PORT: the whole program
// sends a card through it to a fake server on loopback that plays the card
// writer and its modem lines, and the bytes must be those the emulated card
// writer receives from talverin-sim. The server fails the test on any breach
// of the protocol and must find its port as it was after the run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "hosted_ports/scoped_env.h"
#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/rfc2217_channel.h"
#include "platform/hosted/termios_uart.h"
#include "platform_hosted/temp_tree.h"
#include "support/closed_port.h"
#include "support/examples_break.h"
#include "support/fake_com_port_server.h"
#include "support/hosted_run.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Server = FakeComPortServer;
using namespace std::chrono_literals;

// Runs the emulated program in talverin-sim with its card writer on COM1 and gives back the bytes
// dumped to the wire file. `drive` is the host directory mounted as C: and `dir` is the DOS name
// below it. A failed run is recorded with EXPECT and does not stop the caller, which then compares
// whatever the file holds.
Bytes sim_wire(const std::string& drive, const std::string& dir, const std::vector<std::string>& switches) {
    TempTree scratch;
    std::vector<std::string> args{"--lpt", "none", "--com", "1", "--device", "com1", "--wire", scratch.path("wire"),
                                  "--drive", "C=" + drive, "--", "C:\\" + dir};
    // Appended behind the "--", so the switches go with the path to be sent and not with the
    // simulator's own options.
    args.insert(args.end(), switches.begin(), switches.end());
    const ChildResult result = run_child(built_program("talverin-sim"), args);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::ifstream in(scratch.path("wire"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void only_com1(ScopedEnv& env, const std::string& value) {
    // Every slot but COM1 is set to "none", so neither a variable already set on the test machine
    // nor one of its real ports can take the card instead of the server.
    for (const char* slot : {"TALVERIN_COM2", "TALVERIN_COM3", "TALVERIN_COM4", "TALVERIN_LPT1", "TALVERIN_LPT2",
                             "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
        env.set(slot, "none");
    }
    env.set("TALVERIN_COM1", value);
}

// Bytes the server wants back as it found them.
void expect_put_back(Server& server) {
    // The settings count only once the connection has closed. ASSERT leaves just this helper, so
    // after a timeout the checks below are skipped but the calling test goes on.
    ASSERT_TRUE(server.wait_for_close(5s));
    const Server::Settings after = server.settings();
    // These values differ from the 38400, 8, 1 and flow 1 that a card is sent with, so a port not
    // put back shows up here. Only the stop size is 1 in both states.
    EXPECT_EQ(after.baud, 9600u);
    EXPECT_EQ(after.data_size, 7);
    EXPECT_EQ(after.parity, 3);
    EXPECT_EQ(after.stop_size, 1);
    EXPECT_EQ(after.flow, 3);
    EXPECT_FALSE(after.dtr);
    EXPECT_FALSE(after.rts);
}

// One run of the whole program. The switches go to both the hosted run and the simulator, while
// `delay` and `mode` shape the fake server only.
struct CardCase {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> switches;
    std::chrono::milliseconds delay;
    bool small_tree;
    Server::Mode mode = Server::Mode::SERVES;
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

class CardOverRemotePort : public ::testing::TestWithParam<CardCase> {};

// Sends the tree in this process through run_hosted, then has talverin-sim send the same tree with
// the same switches and compares the two byte streams. The expected bytes are made afresh on each
// run, so a change to the examples needs no stored copy updated.
TEST_P(CardOverRemotePort, WholeCardGoesThroughTheServerAndThePortIsPutBack) {
    const CardCase& c = GetParam();
    // A slow server gets a tree of one small file, to keep the run short,
    // under a name a DOS path can hold.
    const std::string small_root = "/tmp/tvremote" + std::to_string(getpid());
    std::filesystem::create_directories(small_root + "/t");
    std::ofstream(small_root + "/t/a.txt") << "remote\r\n";
    // A guard and not a call at the end, because a failing ASSERT returns early and would leave
    // the tree behind.
    struct Removed {
        std::string root;
        ~Removed() { std::filesystem::remove_all(root); }
    } removed{small_root};
    const std::string drive = c.small_tree ? small_root : std::string(TALVERIN_SOURCE_DIR);
    // The simulator gets the DOS spelling below C:, the hosted run the host path: C:\T here is
    // small_root + "/t" there.
    const std::string dir = c.small_tree ? "T" : "EXAMPLES";
    // No byte count is given, so the server does not cut the connection; the dropped-connection
    // test passes one in this place.
    Server server(c.mode, std::nullopt, c.delay);
    ScopedEnv env;
    only_com1(env, server.url());
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    std::vector<std::string> words{drive + "/" + (c.small_tree ? "t" : "examples")};
    words.insert(words.end(), c.switches.begin(), c.switches.end());
    std::string console;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run_hosted(words, opener, notes, console), 0) << console << notes.str();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_NE(console.find("Transfer Completed!"), std::string::npos) << console;
    EXPECT_EQ(notes.str(), "");
    const Bytes wire = server.wire();
    EXPECT_EQ(wire, sim_wire(drive, dir, c.switches));
    // The speed is only printed. Nothing is demanded of it, so a slow machine cannot fail the
    // test.
    std::printf("%s: %zu bytes in %.2f s, %.0f B/s\n", c.name, wire.size(), seconds, static_cast<double>(wire.size()) / seconds);
    // By now the port may have been put back, so the settings used for the card are checked from
    // the copy the server took at ENQ. Without that copy the test stops here, before it is
    // dereferenced.
    const auto at_enq = server.at_enq();
    ASSERT_TRUE(at_enq);
    EXPECT_EQ(at_enq->baud, 38400u);
    EXPECT_EQ(at_enq->data_size, 8);
    EXPECT_EQ(at_enq->parity, 1);
    EXPECT_EQ(at_enq->stop_size, 1);
    EXPECT_EQ(at_enq->flow, 1);
    // This waits for the close, so the violations read next also cover how the client ended the
    // connection.
    expect_put_back(server);
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
}

// Three server behaviours (prompt, 20 ms delay, masked notices), each run without a switch and
// with /C1. The delayed ones use the small tree.
INSTANTIATE_TEST_SUITE_P(Ports, CardOverRemotePort,
                         ::testing::Values(CardCase{"Detected", {}, 0ms, false}, CardCase{"Forced", {"/C1"}, 0ms, false},
                                           CardCase{"DetectedAt20msEachWay", {}, 20ms, true},
                                           CardCase{"ForcedAt20msEachWay", {"/C1"}, 20ms, true},
                                           CardCase{"DetectedMaskedNotices", {}, 0ms, false,
                                                    Server::Mode::NOTIFIES_MASKED_CHANGES},
                                           CardCase{"ForcedMaskedNotices", {"/C1"}, 0ms, false,
                                                    Server::Mode::NOTIFIES_MASKED_CHANGES}),
                         [](const auto& param) { return std::string(param.param.name); });

// Whether the server notifies every change or, as ser2net does, only those
// whose change bit the client has asked for.
struct NoticeCase {
    const char* name;
    Server::Mode mode;
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class RemotePortLines : public ::testing::TestWithParam<NoticeCase> {};

// Raises DTR and RTS through the UART registers and polls MSR until the server's answering DSR
// change arrives.
TEST_P(RemotePortLines, FollowTheServersNotices) {
    Server server(GetParam().mode);
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    {
        // The port lives only inside these braces. Were it still open at expect_put_back, the wait
        // there for the close would run out.
        OpenedPort port = opener.open_serial(server.url(), "COM1");
        ASSERT_TRUE(port.registers) << port.reason;
        // CTS and DCD on, DSR off while RTS is.
        EXPECT_EQ(port.registers->read(TermiosUart::MSR) & 0xF0, 0x90);
        port.registers->write(TermiosUart::MCR, TermiosUart::MCR_DTR | TermiosUart::MCR_RTS);
        std::uint8_t msr = 0;
        std::uint8_t deltas = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The notice comes over the network, so DSR (0x20) is polled for. On a timeout the loop
        // just ends and the level check below fails.
        while ((msr & 0x20) == 0 && std::chrono::steady_clock::now() < deadline) {
            msr = port.registers->read(TermiosUart::MSR);
            // Reading MSR clears its change bits, so they are gathered over all the reads; the
            // last read alone could miss one.
            deltas |= msr & 0x0F;
        }
        // DSR has joined the lines that were on: 0x90 + 0x20 = 0xB0.
        EXPECT_EQ(msr & 0xF0, 0xB0);
        // Exactly the DSR change: CTS and DCD stayed as they were and must not be flagged.
        EXPECT_EQ(deltas, TermiosUart::MSR_DDSR);
        EXPECT_TRUE(server.settings().dtr);
        EXPECT_TRUE(server.settings().rts);
    }
    expect_put_back(server);
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
    EXPECT_EQ(notes.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Notices, RemotePortLines,
                         ::testing::Values(NoticeCase{"EveryChange", Server::Mode::SERVES},
                                           NoticeCase{"OnlyMaskedChanges", Server::Mode::NOTIFIES_MASKED_CHANGES}),
                         [](const auto& param) { return std::string(param.param.name); });

// Opens the channel directly, without the port opener, and matches the whole reason, so rewording
// that message means changing this text too.
TEST(RemotePort, AServerWithoutTheComPortOptionIsRefusedWithAClearReason) {
    Server server(Server::Mode::REFUSES_COM_PORT);
    const Rfc2217Channel::Opening opening = Rfc2217Channel::open(server.url());
    EXPECT_FALSE(opening.channel);
    EXPECT_EQ(opening.reason,
              "the server will not do COM-PORT-OPTION (RFC 2217): not a serial server, or one without modem lines");
}

struct AddressCase {
    const char* name;
    const char* path;
    const char* host;  // null: refused
    const char* port;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class RemotePortAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(RemotePortAddresses, AreReadAsTheUserWroteThem) {
    std::string host;
    std::string port;
    std::string error;
    const bool read = parse_remote_port(GetParam().path, host, port, error);
    ASSERT_EQ(read, GetParam().host != nullptr) << error;
    // A refused address has null for host and port, and comparing a std::string with a null
    // pointer is undefined.
    if (!read) return;
    EXPECT_EQ(host, GetParam().host);
    EXPECT_EQ(port, GetParam().port);
}

// The refused ports 0 and 65536 lie just outside the range 1 to 65535. An IPv6 address needs
// brackets, since in fe80::1:2217 the last group could be address or port; the brackets are
// dropped from the host and the zone %eth0 is kept.
INSTANTIATE_TEST_SUITE_P(
    Addresses, RemotePortAddresses,
    ::testing::Values(AddressCase{"Ipv4", "rfc2217://192.168.1.20:2217", "192.168.1.20", "2217"},
                      AddressCase{"Name", "rfc2217://workshop-pi.local:7000", "workshop-pi.local", "7000"},
                      AddressCase{"Ipv6", "rfc2217://[fe80::1%eth0]:2217", "fe80::1%eth0", "2217"},
                      AddressCase{"NoPort", "rfc2217://host", nullptr, nullptr},
                      AddressCase{"EmptyPort", "rfc2217://host:", nullptr, nullptr},
                      AddressCase{"PortZero", "rfc2217://host:0", nullptr, nullptr},
                      AddressCase{"PortTooBig", "rfc2217://host:65536", nullptr, nullptr},
                      AddressCase{"BareIpv6", "rfc2217://fe80::1:2217", nullptr, nullptr},
                      AddressCase{"UnclosedBracket", "rfc2217://[::1:2217", nullptr, nullptr},
                      AddressCase{"NoHost", "rfc2217://:2217", nullptr, nullptr},
                      AddressCase{"PathAfter", "rfc2217://host:2217/x", nullptr, nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

const std::string GONE = ": the device is gone\n";

// Once `child` has said the device is gone, and has gone on resting
// rather than ending, Ctrl-C; what the run then gave.
ChildResult ctrl_c_once_gone(SpawnedChild& child, std::chrono::seconds longest) {
    EXPECT_TRUE(wait_for_err(child, GONE, longest)) << child.err_so_far();
    // Without this pause, a program that printed the message and then ended by itself could still
    // be found running.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(child.running());
    child.send(SIGINT);
    const ChildResult result = child.wait(10s);
    // The program has to catch SIGINT and leave by itself with code 1; being killed by the signal
    // is a failure.
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    return result;
}

// Starts the real program as a child, since these tests need a process to send signals to. The
// working directory is the source root, so the relative path "examples" is found.
SpawnedChild send_examples_to(const std::string& url, const std::vector<std::string>& switches = {}) {
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", url}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    std::vector<std::string> args{"examples"};
    args.insert(args.end(), switches.begin(), switches.end());
    return SpawnedChild(built_program("talverin"), args, options);
}

TEST(RemotePort, ARefusedConnectionIsADeviceGoneAndCtrlCEndsTheRun) {
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(closed_port());
    SpawnedChild child = send_examples_to(url, {"/C1"});
    const ChildResult result = ctrl_c_once_gone(child, 10s);
    // The whole of stderr is compared: the reason first, then the loss, each once, and nothing
    // added by the Ctrl-C.
    EXPECT_EQ(result.err, "talverin: COM1 " + url + ": cannot connect: Connection refused\ntalverin: COM1 " + url +
                              GONE);
}

TEST(RemotePort, AConnectionDroppedMidCardIsADeviceGoneAndCtrlCEndsTheRun) {
    // The server drops the connection after this many bytes, the same point that
    // CONSOLE_BROKEN_IN_FILLER is checked against below.
    Server server(Server::Mode::SERVES, INSIDE_FILLER_UNIT);
    SpawnedChild child = send_examples_to(server.url());
    // Longer than for the refused connection, because part of the card has to be sent before the
    // drop.
    const ChildResult result = ctrl_c_once_gone(child, 30s);
    EXPECT_EQ(result.out, CONSOLE_BROKEN_IN_FILLER);
    EXPECT_EQ(result.err, "talverin: COM1 " + server.url() + GONE);
    EXPECT_EQ(server.wire().size(), INSIDE_FILLER_UNIT);
    // No check that the port was put back: with the connection gone, the client has no way left to
    // send the old settings.
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace talverin::testing
