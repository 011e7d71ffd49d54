// The Telnet COM-PORT-OPTION client against bytes a serial server sends,
// written out by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hosted/com_port_client.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns just the reply that these bytes caused. Clearing first drops the opening requests, which
// a new client already has in its output; clearing afterwards keeps this reply out of the next
// call. Received data and port state are left to build up in the client.
Bytes fed(ComPortClient& client, const Bytes& bytes) {
    client.output().clear();
    client.feed(bytes.data(), bytes.size());
    Bytes out = client.output();
    client.output().clear();
    return out;
}

TEST(ComPortClient, OpensWithBinarySuppressGoAheadAndComPortRequests) {
    ComPortClient client;
    // Nothing has been fed yet: the constructor itself queues the requests, as WILL 0, DO 0, WILL
    // 3, DO 3 and WILL 44, each after a 255.
    EXPECT_EQ(client.output(), (Bytes{255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
    EXPECT_EQ(client.com_port(), ComPortClient::Answer::PENDING);
}

TEST(ComPortClient, AgreementsAreTakenWithoutAnswerAndOthersRefused) {
    ComPortClient client;
    // DO BINARY, WILL BINARY, DO SGA, WILL SGA, DO COM-PORT, then DO ECHO
    // (1) and WILL TERMINAL-TYPE (24) from a talkative server.
    const Bytes out =
        fed(client, {255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3, 255, 253, 44, 255, 253, 1, 255, 251, 24});
    // Five of the seven commands agree to what the client asked for and get no reply, since
    // answering an answer could go on without end. The two new offers are declined: DO 1 with WONT
    // 1 (252) and WILL 24 with DONT 24 (254).
    EXPECT_EQ(out, (Bytes{255, 252, 1, 255, 254, 24}));
    EXPECT_EQ(client.com_port(), ComPortClient::Answer::AGREED);
    EXPECT_TRUE(client.binary_both_ways());
}

TEST(ComPortClient, ARefusedComPortOptionIsSeen) {
    ComPortClient client;
    // DONT 44 turns down the client's own offer. It changes the answer from PENDING to REFUSED and
    // needs no reply.
    EXPECT_EQ(fed(client, {255, 254, 44}), Bytes{});
    EXPECT_EQ(client.com_port(), ComPortClient::Answer::REFUSED);
}

TEST(ComPortClient, AWithdrawnAgreementIsAcknowledged) {
    ComPortClient client;
    fed(client, {255, 251, 0});
    // The earlier WILL 0 had been accepted, so WONT 0 is a change of state and is confirmed with
    // DONT 0.
    EXPECT_EQ(fed(client, {255, 252, 0}), (Bytes{255, 254, 0}));
    EXPECT_FALSE(client.binary_both_ways());
}

// BINARY both ways or no card: what the server said of each direction.
struct BinaryCase {
    const char* name;
    Bytes answer;
    bool answered;
    bool both_ways;
};

void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.name; }

class ComPortBinary : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(ComPortBinary, IsAgreedOnlyBothWays) {
    ComPortClient client;
    fed(client, GetParam().answer);
    EXPECT_EQ(client.binary_answered(), GetParam().answered);
    EXPECT_EQ(client.binary_both_ways(), GetParam().both_ways);
}

INSTANTIATE_TEST_SUITE_P(Answers, ComPortBinary,
                         ::testing::Values(BinaryCase{"BothWays", {255, 253, 0, 255, 251, 0}, true, true},
                                           BinaryCase{"NotToTheServer", {255, 254, 0, 255, 251, 0}, true, false},
                                           BinaryCase{"NotFromTheServer", {255, 253, 0, 255, 252, 0}, true, false},
                                           BinaryCase{"OneWayUnanswered", {255, 253, 0}, false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ComPortClient, AnswersAreCountedButNotNotices) {
    ComPortClient client;
    // SET-BAUDRATE's answer, SET-DATASIZE's, then a modem state.
    fed(client, {255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44, 102, 8, 255, 240, 255, 250, 44, 107,
                 0x30, 255, 240});
    EXPECT_EQ(client.answers(), 2u);
}

TEST(ComPortClient, DataComesThroughWithIacUndoubledAndCommandsTakenOut) {
    ComPortClient client;
    // 0x1B, IAC IAC, a NOP (241), 0x06, a modem state in between, 0x41.
    fed(client, {0x1B, 255, 255, 255, 241, 0x06, 255, 250, 44, 107, 0xB0, 255, 240, 0x41});
    // The pair 255 255 becomes one 0xFF, 255 241 disappears, and everything from 255 250 to 255
    // 240 goes to the port state, so four data bytes remain in their order.
    EXPECT_EQ(client.data(), (Bytes{0x1B, 0xFF, 0x06, 0x41}));
    EXPECT_EQ(client.state().modem, 0xB0);
}

TEST(ComPortClient, ABytesSplitAnywhereParsesTheSame) {
    const Bytes stream{0x01, 255, 255, 255, 250, 44, 101, 0, 0, 150, 0, 255, 240, 255, 250, 44, 105, 255, 255, 255, 240, 0x02};
    // Cuts run from 0 to the full size, so the first and last rounds also feed an empty piece.
    // Others fall between two 255s or between 255 and 240, which works only if the parser keeps
    // its place between calls. The baud bytes 0, 0, 150, 0 give 150 * 256 = 38400.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        ComPortClient client;
        client.feed(stream.data(), cut);
        client.feed(stream.data() + cut, stream.size() - cut);
        EXPECT_EQ(client.data(), (Bytes{0x01, 0xFF, 0x02})) << "cut at " << cut;
        EXPECT_EQ(client.state().baud, 38400u) << "cut at " << cut;
        EXPECT_FALSE(client.violation()) << "cut at " << cut;
    }
}

// One server answer, the name of the state field it should set, and the value that field_of must
// return for it.
struct AnswerCase {
    const char* name;
    Bytes answer;
    const char* field;
    unsigned value;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the object's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ComPortAnswers : public ::testing::TestWithParam<AnswerCase> {};

// A subnegotiation of `body` bytes of 0x41 (and IAC IAC each `iac_every`
// bytes) for `option` and `command`, then a modem state of 0x31.
Bytes long_sub_then_modem_state(std::uint8_t option, std::uint8_t command, std::size_t body,
                                std::size_t iac_every = 0) {
    Bytes stream{255, 250, option, command};
    // Counting from 1 puts the first doubled 255 after iac_every bytes, not at the start. A body
    // of 300 with 7 gets 42 pairs, and none of them may be taken for the end of the
    // subnegotiation.
    for (std::size_t i = 1; i <= body; ++i) {
        stream.push_back(0x41);
        if (iac_every != 0 && i % iac_every == 0) {
            stream.push_back(255);
            stream.push_back(255);
        }
    }
    // The modem state behind the long body shows that the parser found the true end: had it
    // stopped early or late, 0x31 would not arrive.
    for (const int byte : {255, 240, 255, 250, 44, 107, 0x31, 255, 240}) stream.push_back(static_cast<std::uint8_t>(byte));
    return stream;
}

// Flattens the optional fields to one number so that a single table can check them all. A field
// that was not set gives 9999999 for the baud and 99 for the rest, values no case here sends. An
// unknown field name gives 12345, so a misspelt case fails.
unsigned field_of(const ComPortClient::PortState& state, const std::string& field) {
    if (field == "baud") return state.baud.value_or(9999999);
    if (field == "data_size") return state.data_size.value_or(99);
    if (field == "parity") return state.parity.value_or(99);
    if (field == "stop_size") return state.stop_size.value_or(99);
    if (field == "flow") return state.flow.value_or(99);
    if (field == "dtr") return state.dtr ? (*state.dtr ? 1 : 0) : 99;
    if (field == "rts") return state.rts ? (*state.rts ? 1 : 0) : 99;
    if (field == "modem") return state.modem.value_or(99);
    if (field == "modem_mask") return state.modem_mask.value_or(99);
    return 12345;
}

TEST_P(ComPortAnswers, TheServersAnswerIsKept) {
    ComPortClient client;
    fed(client, GetParam().answer);
    EXPECT_EQ(field_of(client.state(), GetParam().field), GetParam().value);
    EXPECT_FALSE(client.violation());
}

// Numbers are sent high byte first: 0x25, 0x80 is 37 * 256 + 128 = 9600, and 0, 0, 255 255, 0 is
// undoubled to 0xFF00. Code 105 carries flow, DTR and RTS alike, so its value picks the field: 3
// sets flow, 8 or 9 DTR, 11 or 12 RTS. The unset values 9999999 and 99 mark the cases that must
// change nothing.
INSTANTIATE_TEST_SUITE_P(
    Answers, ComPortAnswers,
    ::testing::Values(AnswerCase{"Baud9600", {255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240}, "baud", 9600},
                      AnswerCase{"BaudWithIacInside", {255, 250, 44, 101, 0, 0, 255, 255, 0, 255, 240}, "baud", 0xFF00},
                      AnswerCase{"DataSize7", {255, 250, 44, 102, 7, 255, 240}, "data_size", 7},
                      AnswerCase{"ParityEven", {255, 250, 44, 103, 3, 255, 240}, "parity", 3},
                      AnswerCase{"TwoStopBits", {255, 250, 44, 104, 2, 255, 240}, "stop_size", 2},
                      AnswerCase{"HardwareFlow", {255, 250, 44, 105, 3, 255, 240}, "flow", 3},
                      AnswerCase{"DtrOn", {255, 250, 44, 105, 8, 255, 240}, "dtr", 1},
                      AnswerCase{"DtrOff", {255, 250, 44, 105, 9, 255, 240}, "dtr", 0},
                      AnswerCase{"RtsOn", {255, 250, 44, 105, 11, 255, 240}, "rts", 1},
                      AnswerCase{"RtsOff", {255, 250, 44, 105, 12, 255, 240}, "rts", 0},
                      AnswerCase{"ModemState", {255, 250, 44, 107, 0x31, 255, 240}, "modem", 0x31},
                      AnswerCase{"ModemMask", {255, 250, 44, 111, 0xB0, 255, 240}, "modem_mask", 0xB0},
                      AnswerCase{"ClientCodeIsNoAnswer", {255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240}, "baud",
                                 9999999},
                      AnswerCase{"OtherOptionIgnored", {255, 250, 24, 107, 0x30, 255, 240}, "modem", 99},
                      // ser2net and device servers sign with a text of their own length.
                      AnswerCase{"LongSignaturePassedOver", long_sub_then_modem_state(44, 100, 300, 7), "modem", 0x31},
                      AnswerCase{"LongOtherOptionPassedOver", long_sub_then_modem_state(24, 0, 1000), "modem", 0x31}),
    [](const auto& param) { return std::string(param.param.name); });

struct ViolationCase {
    const char* name;
    Bytes stream;
};

void PrintTo(const ViolationCase& c, std::ostream* os) { *os << c.name; }

class ComPortViolations : public ::testing::TestWithParam<ViolationCase> {};

TEST_P(ComPortViolations, AreSeen) {
    ComPortClient client;
    fed(client, GetParam().stream);
    EXPECT_TRUE(client.violation());
}

Bytes endless_sub() {
    Bytes stream{255, 250, 44, 100};
    // Grows the 4 header bytes to 5000 with filler and no 255 240, so the client has to give up by
    // length instead of waiting for an end.
    stream.resize(5000, 0x20);
    return stream;
}

// An answer we read that runs on past what is kept, with doubled IACs.
Bytes long_data_size_answer() {
    Bytes stream{255, 250, 44, 102};
    // Forty pairs undouble to 40 value bytes where a data size has one. The stream is properly
    // ended, so the length alone is the violation.
    for (int i = 0; i < 40; ++i) {
        stream.push_back(255);
        stream.push_back(255);
    }
    stream.push_back(255);
    stream.push_back(240);
    return stream;
}

// ShortBaud has two value bytes instead of four and LongDataSize two instead of one. In
// CommandInsideSub, 251 follows a 255 inside a subnegotiation, where another 255 or the closing
// 240 is expected.
INSTANTIATE_TEST_SUITE_P(Violations, ComPortViolations,
                         ::testing::Values(ViolationCase{"ShortBaud", {255, 250, 44, 101, 0, 150, 255, 240}},
                                           ViolationCase{"LongDataSize", {255, 250, 44, 102, 8, 8, 255, 240}},
                                           ViolationCase{"CommandInsideSub", {255, 250, 44, 107, 0x30, 255, 251, 1}},
                                           ViolationCase{"EndlessSub", endless_sub()},
                                           ViolationCase{"LongDataSizeWithIacs", long_data_size_answer()}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ComPortClient, RequestsAreFramedWithValuesDoubled) {
    ComPortClient client;
    // Drops the opening requests so that the comparison sees the three frames alone.
    client.output().clear();
    client.send_baud(38400);
    client.send_setting(ComPortClient::SET_CONTROL, 11);
    client.send_baud(0xFF);
    // 38400 is 0x9600, sent as 0, 0, 150, 0. A baud of 0xFF ends in a value byte of 255, which is
    // doubled, while the 255 of the closing 255 240 stays single.
    EXPECT_EQ(client.output(), (Bytes{255, 250, 44, 1, 0, 0, 150, 0, 255, 240, 255, 250, 44, 5, 11, 255, 240, 255,
                                      250, 44, 1, 0, 0, 0, 255, 255, 255, 240}));
    // An encoded byte is an array with a size beside it; the entries past the size are not part of
    // the encoding.
    const auto as_bytes = [](const ComPortClient::EncodedByte& encoded) {
        return Bytes(encoded.bytes.begin(), encoded.bytes.begin() + static_cast<std::ptrdiff_t>(encoded.size));
    };
    EXPECT_EQ(as_bytes(ComPortClient::encode_data(0xFF)), (Bytes{255, 255}));
    EXPECT_EQ(as_bytes(ComPortClient::encode_data(0x0D)), (Bytes{0x0D}));
}

TEST(ComPortClient, ForgettingTheSettingsKeepsTheModemState) {
    ComPortClient client;
    fed(client, {255, 250, 44, 101, 0, 0, 150, 0, 255, 240, 255, 250, 44, 107, 0x30, 255, 240});
    // Afterwards the baud is unset again, so a value seen later must come from a new answer. The
    // modem lines are not a setting and stay at the last report.
    client.forget_settings();
    EXPECT_FALSE(client.state().baud);
    EXPECT_EQ(client.state().modem, 0x30);
}

}  // namespace
}  // namespace talverin::testing
