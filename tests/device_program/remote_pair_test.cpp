// The program and the card writer each as a user runs them, a network
// apart: talverin with COM1 on rfc2217://, talverin-device serving its
// card writer with --listen rfc2217:, and between them a relay that holds
// every chunk for a while each way, as a distant link does. The link gives
// one credit per byte, so each byte costs a round trip; the card must still
// come out whole, detected or forced, and a run stopped while the server
// holds everything must end and put the server's port back.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "device_program/device_rig.h"
#include "support/delay_relay.h"
#include "support/examples_break.h"

namespace talverin::testing {
namespace {

using namespace std::chrono_literals;

// talverin-device as an RFC 2217 server on a loopback port of the
// kernel's choosing.
class RemoteCardWriter {
public:
    explicit RemoteCardWriter(const std::vector<std::string>& device_options = {}) {
        std::vector<std::string> args{"--listen", "rfc2217:127.0.0.1:0", "--card",   scratch_.path("card"),
                                      "--wire",   scratch_.path("wire"), "--report", scratch_.path("report.json")};
        args.insert(args.end(), device_options.begin(), device_options.end());
        device_ = std::make_unique<SpawnedChild>(built_program("talverin-device"), args, SpawnOptions{});
        if (!wait_for_err(*device_, READY_SOCKET, 10s)) return;
        const std::string err = device_->err_so_far();
        const std::string from = READY_SOCKET + "rfc2217:127.0.0.1:";
        port_ = static_cast<std::uint16_t>(std::stoul(err.substr(err.find(from) + from.size())));
    }

    std::uint16_t port() const { return port_; }
    SpawnedChild& process() { return *device_; }
    Bytes card() const { return file_bytes(scratch_.path("card")); }
    Bytes wire() const { return file_bytes(scratch_.path("wire")); }
    nlohmann::json report() const { return nlohmann::json::parse(file_bytes(scratch_.path("report.json"))); }

private:
    TempTree scratch_;
    std::unique_ptr<SpawnedChild> device_;
    std::uint16_t port_ = 0;
};

// The hosted program sending `dir` of `working_dir`, every slot but COM1
// none.
std::unique_ptr<SpawnedChild> start_talverin(const std::string& url, const std::string& working_dir,
                                             const std::string& dir, const std::vector<std::string>& switches,
                                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", url}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.working_dir = working_dir;
    std::vector<std::string> args{dir};
    args.insert(args.end(), switches.begin(), switches.end());
    return std::make_unique<SpawnedChild>(built_program("talverin"), args, options);
}

// A tree of one small file: at 40 ms a byte its 113 bytes on the wire take
// about 4.5 s.
struct SmallTree {
    SmallTree() {
        tree.dir("t");
        tree.file("t/a.txt", "remote\r\n");
    }
    TempTree tree;
};

struct PairCase {
    const char* name;
    std::chrono::milliseconds each_way;
    bool small_tree;  // else examples/
    std::vector<std::string> switches;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class CardThroughADistantServer : public ::testing::TestWithParam<PairCase> {};

TEST_P(CardThroughADistantServer, ComesOutAsTheSimsAndThePortIsPutBack) {
    const PairCase& c = GetParam();
    SmallTree small;
    const std::string drive = c.small_tree ? small.tree.root() : std::string(TALVERIN_SOURCE_DIR);
    RemoteCardWriter device;
    ASSERT_NE(device.port(), 0) << device.process().err_so_far();
    DelayRelay relay(device.port(), c.each_way);

    const auto started = std::chrono::steady_clock::now();
    const auto pc = start_talverin(relay.url(), drive, c.small_tree ? "t" : "examples", c.switches);
    const ChildResult result = pc->wait(100s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with(COMPLETED + "\n")) << result.out;
    EXPECT_EQ(result.err, "");
    const ChildResult served = device.process().wait(10s);
    EXPECT_EQ(served.exit_code, 0) << served.err;

    const SimCard sim = sim_card({}, drive, c.small_tree ? "T" : "EXAMPLES", c.switches);
    ASSERT_EQ(sim.exit_code, 0);
    ASSERT_FALSE(sim.card.empty());
    EXPECT_EQ(device.card(), sim.card);
    EXPECT_EQ(device.wire(), sim.wire);
    // Each byte waited for its ACK, a round trip through the relay: a
    // floor, however busy the machine is.
    EXPECT_GE(took, static_cast<long>(sim.wire.size()) * 2 * c.each_way);

    const nlohmann::json report = device.report();
    EXPECT_EQ(report["ended"], "transfer_over");
    const nlohmann::json& line = report["rfc2217"];
    EXPECT_EQ(line["baud"], 38400);
    EXPECT_EQ(line["data_size"], 8);
    EXPECT_EQ(line["parity"], "none");
    EXPECT_EQ(line["flow_control"], "none");
    // As the client found them: the device's lines start off.
    EXPECT_EQ(line["dtr"], false);
    EXPECT_EQ(line["rts"], false);
    EXPECT_TRUE(line["fault"].is_null());
    EXPECT_TRUE(relay.wait_until_over(10s));
}

// examples/ (3,524 bytes on the wire) where a byte costs at most 2 ms, a
// tree of one file beyond.
const PairCase PAIR_CASES[] = {
    {"DetectedOnLoopback", 0ms, false, {}},    {"ForcedOnLoopback", 0ms, false, {"/C1"}},
    {"DetectedAt1msEachWay", 1ms, false, {}},  {"ForcedAt1msEachWay", 1ms, false, {"/C1"}},
    {"DetectedAt5msEachWay", 5ms, true, {}},   {"ForcedAt5msEachWay", 5ms, true, {"/C1"}},
    {"DetectedAt20msEachWay", 20ms, true, {}}, {"ForcedAt20msEachWay", 20ms, true, {"/C1"}},
};

INSTANTIATE_TEST_SUITE_P(Delays, CardThroughADistantServer, ::testing::ValuesIn(PAIR_CASES),
                         [](const auto& param) { return std::string(param.param.name); });

std::string last_line(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::string last;
    while (std::getline(in, line)) last = line;
    return last;
}

struct StopCase {
    const char* name;
    std::vector<std::string> switches;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedDistantServer : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedDistantServer, CtrlCWhileItHoldsEverythingEndsTheRunAndThePortIsPutBack) {
    RemoteCardWriter device({"--stall-after-bytes", std::to_string(INSIDE_FILLER_UNIT)});
    ASSERT_NE(device.port(), 0) << device.process().err_so_far();
    DelayRelay relay(device.port(), 1ms);
    const auto pc = start_talverin(relay.url(), TALVERIN_SOURCE_DIR, "examples", GetParam().switches,
                                   {{"TALVERIN_SILENCE_NOTICE", "1"}});
    ASSERT_TRUE(wait_for_err(device.process(), "stalled after 1000 bytes, as asked", 60s))
        << device.process().err_so_far();
    // The server stops altogether: no answer to anything, its port's
    // settings and lines included, while the network still takes bytes.
    device.process().send(SIGSTOP);
    const std::string stalled =
        "talverin: the card writer has taken nothing for 1 s, at unit 6 "
        "(examples\\DOCS\\FILLER.DAT, 768 of 3,049 "
        "bytes, image offset 1,129); check the device and its cable; Ctrl-C "
        "stops";
    ASSERT_TRUE(wait_for_err(*pc, stalled, 30s)) << pc->err_so_far();
    pc->send(SIGINT);
    const ChildResult result = pc->wait(10s);
    device.process().send(SIGCONT);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, CONSOLE_BROKEN_IN_FILLER);
    // A busy machine may have paused the link for a second earlier too,
    // which is told as a stall and its end; the stall it was stopped in is
    // told last.
    EXPECT_EQ(last_line(result.err), stalled) << result.err;

    // What the program put back reached the server, which takes it in
    // once it runs again and then finds the connection closed.
    const ChildResult served = device.process().wait(10s);
    EXPECT_EQ(served.exit_code, 4) << served.err;
    EXPECT_TRUE(relay.client_closed());
    const nlohmann::json report = device.report();
    EXPECT_EQ(report["ended"], "hung_up");
    EXPECT_EQ(report["bytes_received"], INSIDE_FILLER_UNIT);
    const nlohmann::json& line = report["rfc2217"];
    EXPECT_EQ(line["dtr"], false);
    EXPECT_EQ(line["rts"], false);
    EXPECT_EQ(line["controls"]["dtr_on"], 1);
    EXPECT_EQ(line["controls"]["dtr_off"], 1);
    EXPECT_TRUE(line["fault"].is_null());
}

// Detection puts the lines back itself; the forced port leaves them to the
// remote port's own closing.
INSTANTIATE_TEST_SUITE_P(Ports, StoppedDistantServer,
                         ::testing::Values(StopCase{"Detected", {}}, StopCase{"Forced", {"/C1"}}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
