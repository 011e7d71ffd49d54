// talverin-device as an RFC 2217 serial server: the bytes a client sees
// on the socket, a client that breaks the protocol or goes, and pyserial's
// own RFC 2217 client sending a whole card.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device_program/device_rig.h"

namespace talverin::testing {
namespace {

// Where Debian's python3-serial is found.
constexpr char SYSTEM_PYTHON[] = "/usr/bin/python3";

class TelnetDevice {
public:
    // Port 0 leaves the choice of port to the kernel, so the constructor learns it from the ready
    // line on the device's stderr. If no ready line comes within ten seconds, port_ stays 0, and
    // each test checks for that before it connects.
    TelnetDevice() {
        device_ = std::make_unique<SpawnedChild>(
            built_program("talverin-device"),
            std::vector<std::string>{"--listen", "rfc2217:0", "--card", scratch_.path("card"), "--wire",
                                     scratch_.path("wire"), "--report", scratch_.path("report.json")},
            SpawnOptions{});
        if (!wait_for_err(*device_, READY_SOCKET, std::chrono::seconds(10))) return;
        const std::string err = device_->err_so_far();
        const std::string from = READY_SOCKET + "rfc2217:127.0.0.1:";
        port_ = static_cast<std::uint16_t>(std::stoul(err.substr(err.find(from) + from.size())));
    }

    std::uint16_t port() const { return port_; }
    SpawnedChild& device() { return *device_; }
    std::string path(const std::string& name) const { return scratch_.path(name); }
    // The parse throws on a file that is not whole JSON, so call this only once the device has
    // ended; the tests here all wait for its exit first.
    nlohmann::json report() const { return nlohmann::json::parse(file_bytes(path("report.json"))); }

private:
    // Declared ahead of device_ and therefore destroyed after it, so the directory outlives the
    // child object that was given paths in it.
    TempTree scratch_;
    std::unique_ptr<SpawnedChild> device_;
    std::uint16_t port_ = 0;
};

// A client on a plain socket, each read waiting at most ten seconds.
int connect_client(std::uint16_t port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return fd;
    timeval longest{10, 0};
    // A silent device makes recv fail after ten seconds instead of blocking, which read_exactly
    // then treats as the end of the input.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &longest, sizeof longest);
    return fd;
}

// TCP may deliver an answer in pieces, so this reads on until `count` bytes are there. On a close,
// an error or the timeout it returns the shorter run it has, and the caller's comparison fails
// showing those bytes.
Bytes read_exactly(int fd, std::size_t count) {
    Bytes got(count);
    std::size_t have = 0;
    while (have < count) {
        const ssize_t n = recv(fd, got.data() + have, count - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
}

// A short send counts as a failure. The ASSERT leaves only this helper, so the calling test runs
// on to its next read. MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would
// end the test program.
void send_all(int fd, const Bytes& bytes) { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

TEST(Rfc2217Server, OffersTheOptionsAndAnswersTheLineAndTheCall) {
    TelnetDevice rig;
    ASSERT_NE(rig.port(), 0) << rig.device().err_so_far();
    const int fd = connect_client(rig.port());
    ASSERT_GE(fd, 0);
    // Five telnet commands of three bytes each, which the device sends before the client has said
    // anything: WILL and DO for option 0, WILL and DO for option 3, and DO for option 44, the COM
    // port option.
    EXPECT_EQ(read_exactly(fd, 15), (Bytes{255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 253, 44}));
    // WILL COM-PORT-OPTION, 38400 baud, DTR on, RTS on.
    send_all(fd, {255, 251, 44, 255, 250, 44, 1, 0, 0, 0x96, 0, 255, 240, 255, 250, 44, 5, 8, 255, 240,
                  255, 250, 44, 5, 11, 255, 240});
    // The first modem state (DCD), the three answers, then the card
    // writer answering the call: CTS and DSR on, both changed.
    EXPECT_EQ(read_exactly(fd, 7 + 10 + 7 + 7 + 7),
              (Bytes{255, 250, 44, 107, 0x80, 255, 240, 255, 250, 44, 101, 0, 0, 0x96, 0, 255, 240, 255, 250, 44, 105,
                     8, 255, 240, 255, 250, 44, 105, 11, 255, 240, 255, 250, 44, 107, 0xB3, 255, 240}));
    // RTS off: DSR follows.
    send_all(fd, {255, 250, 44, 5, 12, 255, 240});
    // Seven bytes acknowledge the request (105 is 5 + 100) and seven carry the new modem state.
    // Against the earlier 0xB3, 0x92 keeps DCD (0x80) and CTS (0x10), has lost DSR (0x20), and
    // marks DSR alone as changed (0x02).
    EXPECT_EQ(read_exactly(fd, 14), (Bytes{255, 250, 44, 105, 12, 255, 240, 255, 250, 44, 107, 0x92, 255, 240}));
    // This close is the hang-up the report names below, so it has to come before the wait for the
    // device's exit.
    close(fd);
    const ChildResult result = rig.device().wait();
    EXPECT_EQ(result.exit_code, 4) << result.err;
    const nlohmann::json report = rig.report();
    EXPECT_EQ(report["ended"], "hung_up");
    EXPECT_EQ(report["rfc2217"]["baud"], 38400);
    EXPECT_EQ(report["rfc2217"]["controls"]["rts_off"], 1);
    EXPECT_TRUE(report["rfc2217"]["fault"].is_null());
}

struct GarbageCase {
    const char* name;
    Bytes client;
};

// Each case is a client's whole input, sent in one go without reading the device's offers. The run
// must end with a fault in the report and nothing on the card.
TEST(Rfc2217Server, AClientThatBreaksTheProtocolEndsTheRunWithFour) {
    // Agrees to option 44 and opens a subnegotiation that is never closed: none of the 4096 filler
    // bytes is 255, so no end marker (255, 240) can turn up in them.
    Bytes endless = {255, 251, 44, 255, 250, 44, 0};
    endless.insert(endless.end(), 4096, 'z');
    // The first case fails in the telnet layer itself. The others accept option 44 first, so that
    // what follows is read as a COM port request; the baud rate there has one value byte where the
    // request carries four.
    const GarbageCase cases[] = {
        {"an unknown telnet command", {0x05, 255, 17}},
        {"a request of an unknown number", {255, 251, 44, 255, 250, 44, 99, 1, 255, 240}},
        {"a malformed baud rate", {255, 251, 44, 255, 250, 44, 1, 0x96, 255, 240}},
        {"an endless subnegotiation", endless},
    };
    for (const GarbageCase& each : cases) {
        // A broken protocol ends the device's run, so every case needs a device of its own.
        TelnetDevice rig;
        ASSERT_NE(rig.port(), 0) << rig.device().err_so_far();
        const int fd = connect_client(rig.port());
        ASSERT_GE(fd, 0);
        // The result is not checked, as the device may close the connection before it has taken
        // all of a long input.
        send(fd, each.client.data(), each.client.size(), MSG_NOSIGNAL);
        const ChildResult result = rig.device().wait();
        // Closed only after the device has exited. A client that leaves also ends the run with 4,
        // so an earlier close could be mistaken for the protocol fault.
        close(fd);
        EXPECT_EQ(result.exit_code, 4) << each.name << ": " << result.err;
        EXPECT_NE(result.err.find("broke the RFC 2217 protocol"), std::string::npos) << each.name << ": " << result.err;
        EXPECT_TRUE(rig.report()["rfc2217"]["fault"].is_string()) << each.name;
        // Holds for the first case too, where a data byte, 0x05, arrives ahead of the bad command.
        EXPECT_EQ(file_bytes(rig.path("card")), Bytes{}) << each.name;
    }
}

TEST(PyserialClient, SetsTheLineDrivesRtsAndSendsAWholeCard) {
    // The import is tried in a child first, so a machine without the module skips this test and
    // does not fail it.
    const ChildResult probe = run_child(SYSTEM_PYTHON, {"-c", "import serial.rfc2217"});
    if (probe.exit_code != 0) {
        GTEST_SKIP() << "python3-serial is not installed (apt-get install python3-serial): pyserial's RFC 2217 "
                        "client is not tried";
    }
    // One simulator run supplies both sides: its wire bytes are what the client script is given to
    // send, and its card is what the device must end up with.
    const SimCard sim = sim_card({});
    ASSERT_EQ(sim.exit_code, 0);
    TelnetDevice rig;
    ASSERT_NE(rig.port(), 0) << rig.device().err_so_far();
    {
        // The inner scope closes the stream, which flushes it, before the script is started on the
        // file.
        std::ofstream wire(rig.path("sim.wire"), std::ios::binary);
        wire.write(reinterpret_cast<const char*>(sim.wire.data()), static_cast<std::streamsize>(sim.wire.size()));
    }
    ChildOptions options;
    options.timeout_seconds = 100;
    const ChildResult client =
        run_child(SYSTEM_PYTHON,
                  {std::string(TALVERIN_SOURCE_DIR) + "/tests/device_program/rfc2217_client.py",
                   std::to_string(rig.port()), rig.path("sim.wire")},
                  options);
    EXPECT_EQ(client.exit_code, 0) << client.err;
    const ChildResult device = rig.device().wait();
    EXPECT_EQ(device.exit_code, 0) << device.err;
    EXPECT_EQ(file_bytes(rig.path("card")), sim.card);
    EXPECT_EQ(file_bytes(rig.path("wire")), sim.wire);
    const nlohmann::json line = rig.report()["rfc2217"];
    EXPECT_EQ(line["baud"], 38400);
    EXPECT_EQ(line["data_size"], 8);
    EXPECT_EQ(line["parity"], "none");
    EXPECT_EQ(line["stop_size"], "1");
    EXPECT_EQ(line["flow_control"], "none");
    // These count requests, not states: RTS asked on twice and off once fits a line raised,
    // dropped and raised again.
    EXPECT_EQ(line["controls"]["dtr_on"], 1);
    EXPECT_EQ(line["controls"]["rts_off"], 1);
    EXPECT_EQ(line["controls"]["rts_on"], 2);
    EXPECT_TRUE(line["fault"].is_null());
}

}  // namespace
}  // namespace talverin::testing
