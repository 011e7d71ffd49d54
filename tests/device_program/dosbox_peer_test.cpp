// talverin-device as the peer of DOSBox's serial nullmodem line: the
// bytes DOSBox sees on the socket in the detection, a whole card from a
// PC's side played as a program on DOSBox's COM1 plays it (the same card
// and wire as talverin-sim's card writer holds), a PC that hangs up or
// sends a break, and one that is not DOSBox at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device_program/device_rig.h"
#include "support/case_name.h"
#include "support/fake_dosbox_peer.h"

namespace talverin::testing {
namespace {

class NullmodemDevice {
public:
    NullmodemDevice() {
        device_ = std::make_unique<SpawnedChild>(
            built_program("talverin-device"),
            std::vector<std::string>{"--listen", "nullmodem:0", "--card", scratch_.path("card"), "--wire",
                                     scratch_.path("wire"), "--report", scratch_.path("report.json")},
            SpawnOptions{});
        if (!wait_for_err(*device_, "txdelay:0\n", std::chrono::seconds(10))) return;
        const std::string err = device_->err_so_far();
        const std::string from = READY_SOCKET + "nullmodem:127.0.0.1:";
        port_ = static_cast<std::uint16_t>(std::stoul(err.substr(err.find(from) + from.size())));
    }

    std::uint16_t port() const { return port_; }
    SpawnedChild& device() { return *device_; }
    std::string path(const std::string& name) const { return scratch_.path(name); }
    nlohmann::json report() const { return nlohmann::json::parse(file_bytes(path("report.json"))); }

private:
    TempTree scratch_;
    std::unique_ptr<SpawnedChild> device_;
    std::uint16_t port_ = 0;
};

int connect_client(std::uint16_t port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return fd;
    timeval longest{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &longest, sizeof longest);
    return fd;
}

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

void send_all(int fd, const Bytes& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

TEST(NullmodemDevice, SaysWhatDosboxNeedsAndAnswersTheDetectionByteForByte) {
    NullmodemDevice rig;
    ASSERT_NE(rig.port(), 0) << rig.device().err_so_far();
    const std::string port = std::to_string(rig.port());
    EXPECT_EQ(rig.device().err_so_far(),
              "talverin-device: listening on nullmodem:127.0.0.1:" + port +
                  "\ntalverin-device: for DOSBox: serial1=nullmodem server:127.0.0.1 port:" + port + " txdelay:0\n");
    const int fd = connect_client(rig.port());
    ASSERT_GE(fd, 0);
    // Its lines at once, none up: DOSBox shows its program no CTS or DSR
    // until it is told.
    EXPECT_EQ(read_exactly(fd, 2), (Bytes{0xFF, 0x00}));
    // DOSBox's lines as it starts, then DTR and RTS: the call, answered
    // with CTS and DSR.
    send_all(fd, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x03});
    EXPECT_EQ(read_exactly(fd, 2), (Bytes{0xFF, 0x03}));
    // RTS dropped: DSR follows, CTS stays.
    send_all(fd, {0xFF, 0x02});
    EXPECT_EQ(read_exactly(fd, 2), (Bytes{0xFF, 0x01}));
    // RTS put back and the ENQ: the ESC, and after the ACK the first credit.
    send_all(fd, {0xFF, 0x03, 0x05});
    EXPECT_EQ(read_exactly(fd, 1), Bytes{0x1B});
    send_all(fd, {0x06});
    EXPECT_EQ(read_exactly(fd, 1), Bytes{0x06});
    close(fd);

    const ChildResult result = rig.device().wait();
    EXPECT_EQ(result.exit_code, 4) << result.err;
    EXPECT_NE(result.err.find("talverin-device: the link is open\n"), std::string::npos) << result.err;
    const nlohmann::json report = rig.report();
    EXPECT_EQ(report["ended"], "hung_up");
    EXPECT_EQ(report["link"], "nullmodem:127.0.0.1:" + port);
    EXPECT_EQ(report["enqs_seen"], 1);
    EXPECT_EQ(report["nullmodem"],
              nlohmann::json::parse(R"({"dtr": true, "rts": true, "break": false, "fault": null,
                  "changes": {"dtr_on": 1, "dtr_off": 0, "rts_on": 2, "rts_off": 1, "break_on": 0,
                  "break_off": 0}})"));
}

struct AddressCase {
    const char* name;
    const char* listen;
    // The line after "listening on ...", around the port taken.
    const char* then;
    const char* after;
};

void PrintTo(const AddressCase& test, std::ostream* out) { *out << test.name; }

class NullmodemAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(NullmodemAddress, SaysWhatDosboxNeedsToReachIt) {
    const std::string listen = GetParam().listen;
    SpawnedChild device(built_program("talverin-device"), {"--listen", listen}, SpawnOptions{});
    if (!wait_for_err(device, "\n", std::chrono::seconds(10)) ||
        device.err_so_far().find("cannot listen") != std::string::npos) {
        const ChildResult result = device.wait();
        GTEST_SKIP() << "no such address here: " << result.err;
    }
    ASSERT_TRUE(wait_for_err(device, GetParam().then, std::chrono::seconds(10))) << device.err_so_far();
    const std::string err = device.err_so_far();
    const std::size_t port_at = err.rfind(':', err.find('\n')) + 1;
    const std::string port = err.substr(port_at, err.find('\n') - port_at);
    device.send(SIGTERM);
    const ChildResult result = device.wait();
    EXPECT_EQ(result.exit_code, 1) << result.err;
    const std::string said = std::string("\ntalverin-device: ") + GetParam().then + port + GetParam().after + "\n";
    EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
}

const AddressCase ADDRESS_CASES[] = {
    {"another loopback address", "nullmodem:127.0.0.2:0", "for DOSBox: serial1=nullmodem server:127.0.0.2 port:",
     " txdelay:0"},
    {"IPv6", "nullmodem:[::1]:0", "warning: DOSBox connects over IPv4 only: it cannot reach nullmodem:[::1]:", ""},
};

INSTANTIATE_TEST_SUITE_P(Addresses, NullmodemAddress, ::testing::ValuesIn(ADDRESS_CASES),
                         [](const ::testing::TestParamInfo<AddressCase>& param) {
                             return joined_words(param.param.name);
                         });

TEST(NullmodemDevice, APcSideThatIsNotDosboxEndsTheRunWithFour) {
    NullmodemDevice rig;
    ASSERT_NE(rig.port(), 0) << rig.device().err_so_far();
    const int fd = connect_client(rig.port());
    ASSERT_GE(fd, 0);
    // A Telnet client's IAC WILL BINARY: no line state.
    send_all(fd, {0xFF, 0xFB, 0x00});
    const ChildResult result = rig.device().wait();
    close(fd);
    EXPECT_EQ(result.exit_code, 4) << result.err;
    EXPECT_NE(result.err.find("talverin-device: the PC's side broke the nullmodem protocol: the PC's side sent "
                              "0xFF 0xFB, which is no line state: only bits 0 to 2 carry one\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(rig.report()["nullmodem"]["fault"],
              "the PC's side sent 0xFF 0xFB, which is no line state: only bits 0 to 2 carry one");
    EXPECT_EQ(rig.report()["nullmodem"]["changes"]["dtr_on"], 0);
    EXPECT_EQ(file_bytes(rig.path("card")), Bytes{});
}

enum class Tree { EXAMPLES, WITH_0XFF };
enum class Twist { NONE, BREAK_DURING_CALL, BREAK_MID_CARD, HANG_UP_MID_CARD };

struct PeerCase {
    const char* name;
    Tree tree;
    Twist twist;
    int device_exit;
    // Empty where it depends on how the faulty units fall.
    const char* ended;
    unsigned breaks;
    // Said on the device's stderr.
    const char* says;
};

void PrintTo(const PeerCase& test, std::ostream* out) { *out << test.name; }

class DosboxPeer : public ::testing::TestWithParam<PeerCase> {};

// A tree whose file holds 0xFF bytes every way the line could mistake
// them: alone, in runs, and before every value a line pair carries.
SimCard sim_card_of(Tree tree, const TempTree& scratch) {
    if (tree == Tree::EXAMPLES) return sim_card({});
    std::string data(300, '\xFF');
    for (int value = 0; value < 256; ++value) {
        data += '\xFF';
        data += static_cast<char>(value);
    }
    data += "\xFE\xFE\xFF";
    scratch.dir("TREE/SUB");
    scratch.file("TREE/SUB/FF.BIN", data);
    scratch.file("TREE/A.TXT", "a\r\n");
    return sim_card({}, scratch.root(), "TREE");
}

TEST_P(DosboxPeer, TheDeviceTakesTheCardAsTheSimsCardWriterDoes) {
    const PeerCase& test = GetParam();
    TempTree scratch;
    const SimCard sim = sim_card_of(test.tree, scratch);
    ASSERT_EQ(sim.exit_code, 0);
    ASSERT_GT(sim.wire.size(), 200u);

    NullmodemDevice rig;
    ASSERT_NE(rig.port(), 0) << rig.device().err_so_far();
    FakeDosboxPeer::Script script;
    script.wire = sim.wire;
    script.break_during_call = test.twist == Twist::BREAK_DURING_CALL;
    if (test.twist == Twist::BREAK_MID_CARD) script.break_before = 100;
    if (test.twist == Twist::HANG_UP_MID_CARD) script.hang_up_before = sim.wire.size() / 2;
    const FakeDosboxPeer::Outcome peer = FakeDosboxPeer::play(rig.port(), script);
    const ChildResult device = rig.device().wait();

    EXPECT_TRUE(peer.link_open);
    EXPECT_EQ(device.exit_code, test.device_exit) << device.err;
    EXPECT_NE(device.err.find(test.says), std::string::npos) << device.err;
    const nlohmann::json report = rig.report();
    EXPECT_EQ(report["exit_code"], test.device_exit);
    if (*test.ended != '\0') {
        EXPECT_EQ(report["ended"], test.ended);
    }
    EXPECT_EQ(report["link"], "nullmodem:127.0.0.1:" + std::to_string(rig.port()));
    EXPECT_EQ(report["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << report["peer"];
    EXPECT_EQ(report["link_open"], true);
    const nlohmann::json& line = report["nullmodem"];
    EXPECT_TRUE(line["fault"].is_null());
    // The call, the drop and the put-back.
    EXPECT_EQ(line["changes"]["dtr_on"], 1);
    EXPECT_EQ(line["changes"]["rts_on"], 2);
    EXPECT_EQ(line["changes"]["rts_off"], 1);
    EXPECT_EQ(line["changes"]["break_on"], test.breaks);
    EXPECT_EQ(line["changes"]["break_off"], test.breaks);

    if (test.device_exit == 0) {
        EXPECT_EQ(peer.violations, std::vector<std::string>{});
        EXPECT_EQ(peer.bytes_sent, sim.wire.size());
        // One ACK for every byte, and the first before any.
        EXPECT_EQ(peer.acks, sim.wire.size() + 1);
        EXPECT_TRUE(peer.device_closed);
        EXPECT_EQ(file_bytes(rig.path("card")), sim.card);
        EXPECT_EQ(file_bytes(rig.path("wire")), sim.wire);
        EXPECT_EQ(report["complete"], true);
        EXPECT_EQ(report["violation_count"], 0);
        EXPECT_EQ(report["bytes_received"], sim.wire.size());
    } else {
        EXPECT_NE(file_bytes(rig.path("card")), sim.card);
        EXPECT_EQ(report["complete"], false);
    }
    if (test.twist == Twist::HANG_UP_MID_CARD) {
        EXPECT_EQ(peer.violations, std::vector<std::string>{});
        EXPECT_EQ(report["bytes_received"], sim.wire.size() / 2);
        EXPECT_EQ(file_bytes(rig.path("wire")),
                  Bytes(sim.wire.begin(), sim.wire.begin() + static_cast<long>(sim.wire.size() / 2)));
        EXPECT_EQ(report["violation_count"], 0);
    }
    if (test.twist == Twist::BREAK_MID_CARD) {
        // The NUL is a byte the PC never sent, in the middle of a unit.
        EXPECT_GT(report["violation_count"].get<int>(), 0);
        EXPECT_NE(report["violations"].dump().find("the sum does not match its data"), std::string::npos)
            << report["violations"];
        const Bytes wire = file_bytes(rig.path("wire"));
        ASSERT_GT(wire.size(), 101u);
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 101), [&] {
            Bytes expected(sim.wire.begin(), sim.wire.begin() + 100);
            expected.push_back(0x00);
            return expected;
        }());
    }
}

const PeerCase PEER_CASES[] = {
    {"examples", Tree::EXAMPLES, Twist::NONE, 0, "transfer_over", 0, "the card is complete: 3449 bytes from 11 units"},
    {"a tree with 0xFF bytes", Tree::WITH_0XFF, Twist::NONE, 0, "transfer_over", 0, "the card is complete"},
    // A break before the link opens is noise the card writer lets pass;
    // the lines in the pairs that carry it still count.
    {"a break during the call", Tree::EXAMPLES, Twist::BREAK_DURING_CALL, 0, "transfer_over", 1,
     "talverin-device: the PC sent a break: it reaches the card writer as a NUL byte, as from a UART\n"},
    // One inside the card is a byte that was never sent: the stream is
    // faulty, as on a tty.
    {"a break mid-card", Tree::EXAMPLES, Twist::BREAK_MID_CARD, 4, "", 1,
     "talverin-device: the PC sent a break: it reaches the card writer as a NUL byte, as from a UART\n"},
    {"a hang-up mid-card", Tree::WITH_0XFF, Twist::HANG_UP_MID_CARD, 4, "hung_up", 0,
     "talverin-device: the PC hung up before the card was complete: "},
};

INSTANTIATE_TEST_SUITE_P(Cards, DosboxPeer, ::testing::ValuesIn(PEER_CASES),
                         [](const ::testing::TestParamInfo<PeerCase>& param) {
                             return joined_words(param.param.name);
                         });

}  // namespace
}  // namespace talverin::testing
