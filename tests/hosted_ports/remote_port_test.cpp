// A port slot naming a serial server, rfc2217://HOST:PORT: the whole program
// sends a card through it to a fake server on loopback that plays the card
// writer and its modem lines, and the bytes must be those the emulated card
// writer receives from talverin-sim. The server fails the test on any breach
// of the protocol and must find its port as it was after the run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "hosted_ports/scoped_env.h"
#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/rfc2217_channel.h"
#include "platform/hosted/termios_uart.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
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

// A card full of 0xFF and of bytes that follow IAC in Telnet's commands
// (SB, SE), which must go out doubled and arrive once, through a server
// whose credit the client must put together across its looks, behind a
// doubled 0xFF of the server's (data the link drops) or a modem state: cut
// where the 4 KiB a look takes at most ends, or sent in pieces that each
// come on their own. The card writer gets the card talverin-sim sends,
// every command whole, and its line back.
struct PiecesCase {
    const char* name;
    Server::Script script;
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

// `once` in the place of a credit inside the card's one file.
Server::Script credit_as(std::vector<std::uint8_t> once, std::vector<std::size_t> cuts = {}) {
    Server::Script script;
    script.misdeed = Server::Misdeed::SENDS_ONCE;
    script.after_bytes = 200;
    script.once = std::move(once);
    script.once_cuts = std::move(cuts);
    return script;
}

std::vector<std::uint8_t> ff_at_the_edge_of_a_look() {
    // The look's last byte is the first IAC of the pair.
    // Made whole at once: g++ 12 at -O3 warns falsely on an insert here.
    std::vector<std::uint8_t> once(Rfc2217Channel::LOOK_BYTES + 2, 0x41);
    once[Rfc2217Channel::LOOK_BYTES - 1] = 0xFF;
    once[Rfc2217Channel::LOOK_BYTES] = 0xFF;
    once[Rfc2217Channel::LOOK_BYTES + 1] = 0x06;
    return once;
}

class CardInPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(CardInPieces, ComesOutAsTheSimsWithEveryCommandWhole) {
    TempTree tree;
    std::string data;
    for (int i = 0; i < 40; ++i) {
        for (const std::uint8_t byte : Bytes{0xFF, 0xFF, 0xFA, 0xFF, 0xF0, 0x41, 0xFF, 0x00, 0x0D, 0xFF}) {
            data.push_back(static_cast<char>(byte));
        }
    }
    tree.dir("t");
    tree.file("t/ff.dat", data);
    Server server(GetParam().script);
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", server.url()}, {"TALVERIN_SILENCE_NOTICE", "600"}};
    options.working_dir = tree.root();
    SpawnedChild child(built_program("talverin"), {"t"}, options);
    const ChildResult result = child.wait(30s);
    EXPECT_FALSE(result.timed_out) << "the card is stuck after " << server.wire().size() << " bytes";
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with(COMPLETED + "\n")) << result.out;
    EXPECT_EQ(result.err, "");
    const Bytes wire = server.wire();
    EXPECT_GE(std::count(wire.begin(), wire.end(), 0xFF), 200);
    EXPECT_EQ(wire, sim_wire(tree.root(), "T", {}));
    // What the server was to send in pieces has all gone.
    if (GetParam().script.misdeed == Server::Misdeed::SENDS_ONCE) {
        EXPECT_TRUE(server.sent_once());
    }
    expect_put_back(server);
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CardInPieces,
    ::testing::Values(PiecesCase{"AnswersWhole", {}},
                      PiecesCase{"DoubledFfAtTheEdgeOfALook", credit_as(ff_at_the_edge_of_a_look())},
                      PiecesCase{"DoubledFfInTwoPieces", credit_as({0xFF, 0xFF, 0x06}, {1})},
                      PiecesCase{"ModemStateInThreePieces",
                                 credit_as({0xFF, 0xFA, 44, 107, 0xB0, 0xFF, 0xF0, 0x06}, {3, 6})}),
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

const std::string NOT_A_PORT = BANNER + DETECTING + "\a\n\rInadequate port designation!\n";
const std::string NO_BINARY =
    "the server will not do Telnet BINARY both ways, so the card's bytes would not pass unchanged";

// A server in NVT mode turns CR NUL into CR: it is no port for a card, and
// /C1 on it ends as on a port that is not there, before any byte of it.
struct BinaryCase {
    const char* name;
    Server::Mode mode;
};

void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.name; }

class RemotePortBinary : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(RemotePortBinary, RefusedEitherWayIsNoPort) {
    Server server(GetParam().mode);
    ScopedEnv env;
    only_com1(env, server.url());
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    std::string console;
    EXPECT_EQ(run_hosted({std::string(TALVERIN_SOURCE_DIR) + "/examples", "/C1"}, opener, notes, console), 255);
    EXPECT_EQ(console, NOT_A_PORT);
    EXPECT_EQ(notes.str(), "talverin: COM1 " + server.url() + ": " + NO_BINARY + "\n");
    EXPECT_EQ(server.wire(), Bytes{});
    EXPECT_FALSE(server.at_enq());
}

INSTANTIATE_TEST_SUITE_P(Directions, RemotePortBinary,
                         ::testing::Values(BinaryCase{"ToTheServer", Server::Mode::REFUSES_BINARY_TO_CLIENT},
                                           BinaryCase{"FromTheServer", Server::Mode::REFUSES_BINARY_FROM_SERVER}),
                         [](const auto& param) { return std::string(param.param.name); });

// A server that cannot be found is no port, as talverin-ports says too:
// /C1 ends at once with one line saying why.
struct NameCase {
    const char* name;
    const char* url;
    const char* reason;  // the start of it, where the resolver words the rest
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RemotePortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(RemotePortNames, ThatCannotBeFoundAreNoPort) {
    ScopedEnv env;
    only_com1(env, GetParam().url);
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    std::string console;
    EXPECT_EQ(run_hosted({std::string(TALVERIN_SOURCE_DIR) + "/examples", "/C1"}, opener, notes, console), 255);
    EXPECT_EQ(console, NOT_A_PORT);
    const std::string said = notes.str();
    const std::string line = std::string("talverin: COM1 ") + GetParam().url + ": " + GetParam().reason;
    EXPECT_EQ(said.substr(0, line.size()), line);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Names, RemotePortNames,
    ::testing::Values(NameCase{"NoSuchHost", "rfc2217://no-such-host.invalid:2217",
                               "cannot find no-such-host.invalid: "},
                      NameCase{"NoSuchInterface", "rfc2217://[fe80::1%nosuchif0]:2217",
                               "no network interface nosuchif0 for fe80::1%nosuchif0\n"},
                      NameCase{"NotAnAddress", "rfc2217://[zz::1]:2217", "[zz::1] is not an IPv6 address\n"}),
    [](const auto& param) { return std::string(param.param.name); });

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

INSTANTIATE_TEST_SUITE_P(
    Addresses, RemotePortAddresses,
    ::testing::Values(AddressCase{"Ipv4", "rfc2217://192.168.1.20:2217", "192.168.1.20", "2217"},
                      AddressCase{"Name", "rfc2217://workshop-pi.local:7000", "workshop-pi.local", "7000"},
                      AddressCase{"Ipv6", "rfc2217://[fe80::1%eth0]:2217", "fe80::1%eth0", "2217"},
                      AddressCase{"NoPort", "rfc2217://host", nullptr, nullptr},
                      AddressCase{"NotAnIpv6Address", "rfc2217://[zz::1]:2217", nullptr, nullptr},
                      AddressCase{"EmptyScope", "rfc2217://[fe80::1%]:2217", nullptr, nullptr},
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

SpawnedChild send_examples_to(const std::string& url, const std::vector<std::string>& switches = {}) {
    SpawnOptions options;
    // No stall notice: what is on stderr is the remote port's own.
    options.env = {{"TALVERIN_COM1", url}, {"TALVERIN_SILENCE_NOTICE", "600"}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    std::vector<std::string> args{"examples"};
    args.insert(args.end(), switches.begin(), switches.end());
    return SpawnedChild(built_program("talverin"), args, options);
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


// The server gives the credit for the card's last byte and closes: before
// that byte comes, so it goes into a closed connection, or once it has come
// and without reading it, so its host acknowledges it and the close resets
// the connection. Either way the card writer never has it, and the card is
// not complete: the run waits as for any device gone mid-card.
struct ShortCardCase {
    const char* name;
    Server::Misdeed misdeed;
};

void PrintTo(const ShortCardCase& c, std::ostream* os) { *os << c.name; }

class ShortCard : public ::testing::TestWithParam<ShortCardCase> {};

TEST_P(ShortCard, AServerThatClosesBeforeTakingTheLastByteLeavesTheCardIncomplete) {
    const std::size_t card_bytes = sim_wire(TALVERIN_SOURCE_DIR, "EXAMPLES", {}).size();
    ASSERT_GT(card_bytes, 1u);
    Server::Script script;
    script.misdeed = GetParam().misdeed;
    script.after_bytes = card_bytes - 1;
    Server server(script);
    SpawnedChild child = send_examples_to(server.url());
    const ChildResult result = ctrl_c_once_gone(child, 30s);
    EXPECT_EQ(result.out.find(COMPLETED), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with(BREAK)) << result.out;
    EXPECT_EQ(result.err, "talverin: COM1 " + server.url() + GONE);
    EXPECT_EQ(server.wire().size(), card_bytes - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Closes, ShortCard,
    ::testing::Values(ShortCardCase{"BeforeTheByteComes", Server::Misdeed::CREDITS_THEN_CLOSES},
                      ShortCardCase{"WithTheByteUnread", Server::Misdeed::CREDITS_THEN_CLOSES_WITH_IT_UNREAD}),
    [](const auto& param) { return std::string(param.param.name); });

// The largest peak resident set a child has had so far, in KiB.
long peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds longest) {
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One look at the socket reads a few KiB at most, so a stream without data
// cannot keep a read from returning: here 64 KiB of NOPs and one byte
// behind them, all come before the first read. The byte comes only after
// many reads, each of which returned with nothing.
TEST(RemotePort, OneReadTakesAFewKibAtMostOfWhatHasCome) {
    Server::Script script;
    script.misdeed = Server::Misdeed::SENDS_ONCE;
    script.from = Server::From::OPENING_DONE;
    for (int i = 0; i < 32 * 1024; ++i) script.once.insert(script.once.end(), {255, 241});
    script.once.push_back(0x41);
    Server server(script);
    Rfc2217Channel::Opening opening = Rfc2217Channel::open(server.url());
    ASSERT_EQ(opening.outcome, Rfc2217Channel::Outcome::OPEN) << opening.reason;
    ASSERT_TRUE(wait_until([&server] { return server.sent_once(); }, 10s));
    // On loopback all of it is at this end by then.
    std::this_thread::sleep_for(100ms);
    std::array<std::uint8_t, 16> got{};
    unsigned reads = 1;
    InputRead read = opening.channel->read_input(got.data(), got.size());
    EXPECT_EQ(read.result, InputResult::NOTHING);
    while (read.result != InputResult::GOT_BYTES) {
        ASSERT_NE(read.result, InputResult::LOST);
        ASSERT_LT(++reads, 1000u);
        read = opening.channel->read_input(got.data(), got.size());
    }
    EXPECT_EQ(read.count, 1u);
    EXPECT_EQ(got[0], 0x41);
    EXPECT_GE(reads, 8u);
}

// Mid-card the server turns hostile. Whatever it sends, the run's memory
// stays as it was, and Ctrl-C ends the run at once (a loose bound here;
// bench/rfc2217_hostile_figures.sh measures it), with what it said of the
// server, if anything, and the console of a break inside the third file.
struct HostileCase {
    const char* name;
    Server::Misdeed misdeed;
    std::vector<std::string> said;  // stderr lines, after "talverin: COM1 URL: "
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileServer : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServer, LeavesTheMemoryAsItWasAndCtrlCEndsTheRun) {
    const HostileCase& c = GetParam();
    Server::Script script;
    script.misdeed = c.misdeed;
    script.after_bytes = INSIDE_FILLER_UNIT;
    Server server(script);
    SpawnedChild child = send_examples_to(server.url());
    ASSERT_TRUE(wait_until([&server] { return server.misbehaving(); }, 30s)) << child.err_so_far();
    const std::string label = "talverin: COM1 " + server.url() + ": ";
    if (!c.said.empty()) {
        EXPECT_TRUE(wait_for_err(child, label + c.said.front() + "\n", 10s)) << child.err_so_far();
    } else {
        std::this_thread::sleep_for(500ms);
    }
    const long before = peak_rss_kib(child.pid());
    std::this_thread::sleep_for(1500ms);
    const long after = peak_rss_kib(child.pid());
    EXPECT_LT(after - before, 32 * 1024) << "peak RSS " << before << " KiB, then " << after << " KiB";
    ASSERT_TRUE(child.running());
    const auto interrupted = std::chrono::steady_clock::now();
    child.send(SIGINT);
    const ChildResult result = child.wait(20s);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 5s);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, CONSOLE_BROKEN_IN_FILLER);
    std::string err;
    for (const std::string& line : c.said) err += label + line + "\n";
    EXPECT_EQ(result.err, err);
}

INSTANTIATE_TEST_SUITE_P(
    Misdeeds, HostileServer,
    ::testing::Values(
        // Its refusals fill the socket both ways: once it has taken nothing
        // for a while the port is taken as gone, and the put-back at the
        // end gets its time and no more.
        HostileCase{"StopsReadingAndAsks",
                    Server::Misdeed::STOPS_READING_AND_ASKS,
                    {"the server has taken nothing for 1 s; the device is gone",
                     "the server's line could not be put back: the server did not take it within 1.5 s"}},
        HostileCase{"FloodsData", Server::Misdeed::FLOODS_DATA, {}},
        HostileCase{"FloodsOptions", Server::Misdeed::FLOODS_OPTIONS, {}},
        HostileCase{"FloodsModemStates", Server::Misdeed::FLOODS_MODEM_STATES, {}},
        HostileCase{"FloodsNops", Server::Misdeed::FLOODS_NOPS, {}},
        HostileCase{"EndlessSubnegotiation",
                    Server::Misdeed::ENDLESS_SUBNEGOTIATION,
                    {"the server broke the protocol: a subnegotiation that does not end; the device is gone"}},
        HostileCase{"BreaksTheProtocol",
                    Server::Misdeed::BREAKS_PROTOCOL,
                    {"the server broke the protocol: a subnegotiation broken by a command; the device is gone"}}),
    [](const auto& param) { return std::string(param.param.name); });

// Nothing queued is dropped, so nothing goes out cut in two: a server that
// stops reading while it asks and asks, and reads again once the run has
// been stopped, finds every command whole and its line put back.
TEST(RemotePort, AServerThatStopsReadingGetsEveryCommandWholeAndItsLineBack) {
    Server::Script script;
    script.misdeed = Server::Misdeed::STOPS_READING_AND_ASKS;
    script.after_bytes = INSIDE_FILLER_UNIT;
    // Its asking comes in bursts, so the client finds time to answer them
    // until its socket is full.
    script.paced_bytes = 64 * 1024;
    Server server(script);
    SpawnedChild child = send_examples_to(server.url());
    ASSERT_TRUE(wait_until([&server] { return server.misbehaving(); }, 30s)) << child.err_so_far();
    // The socket has filled both ways by then.
    std::this_thread::sleep_for(1s);
    child.send(SIGINT);
    std::this_thread::sleep_for(200ms);
    server.resume_reading();
    const ChildResult result = child.wait(20s);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, CONSOLE_BROKEN_IN_FILLER);
    expect_put_back(server);
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
    // The byte it gave the credit for before it stopped, and no data that a
    // command cut in two would make of what follows it.
    EXPECT_EQ(server.wire().size(), INSIDE_FILLER_UNIT + 1);
}

// Ctrl-C while a slow server is being asked how its port is set ends the
// run as a break does at every other moment: ^C and status 1, not a port
// that is not there.
struct OpeningCase {
    const char* name;
    std::vector<std::string> switches;
};

void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }

class RemotePortOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(RemotePortOpening, CtrlCWhileASlowServerAnswersIsABreak) {
    // Every answer held for 2 s.
    Server server(Server::Mode::SERVES, std::nullopt, 2s);
    SpawnedChild child = send_examples_to(server.url(), GetParam().switches);
    ASSERT_TRUE(wait_until([&server] { return server.accepted(); }, 10s)) << child.err_so_far();
    std::this_thread::sleep_for(300ms);
    child.send(SIGINT);
    const ChildResult result = child.wait(10s);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, BANNER + DETECTING + BREAK);
    EXPECT_EQ(result.err, "");
}

// A server not there yet (nothing listens) is tried again every second,
// with one notice, and used once it is there.
TEST_P(RemotePortOpening, AServerThatStartsLaterIsTriedAgainAndTheCardGoesThrough) {
    Server::Script script;
    script.listens_after = 2s;
    Server server(script);
    SpawnedChild child = send_examples_to(server.url(), GetParam().switches);
    const ChildResult result = child.wait(30s);
    EXPECT_FALSE(result.timed_out) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with(COMPLETED + "\n")) << result.out;
    EXPECT_EQ(result.err,
              "talverin: COM1 " + server.url() + ": cannot connect: Connection refused; trying again every second\n");
    EXPECT_EQ(server.wire(), sim_wire(TALVERIN_SOURCE_DIR, "EXAMPLES", GetParam().switches));
    expect_put_back(server);
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ports, RemotePortOpening,
                         ::testing::Values(OpeningCase{"Forced", {"/C1"}}, OpeningCase{"Detected", {}}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
