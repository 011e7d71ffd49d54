// DOSBox's serial nullmodem line as the device's side reads and writes
// it: what the PC's bytes and line pairs give the card writer, fed as reads
// would bring them, and what leaves the device, write by write.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_line/nullmodem_codec.h"
#include "device_line/nullmodem_line.h"
#include "support/case_name.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Fed {
    Bytes data;
    // How many feed() calls the bytes took: one more per change of the
    // PC's DTR or RTS.
    int calls = 0;
};

// Feeds `bytes` in pieces of `piece`, as reads would bring them.
Fed feed_all(NullmodemCodec& codec, const Bytes& bytes, std::size_t piece) {
    Fed fed;
    std::size_t at = 0;
    while (at < bytes.size() && !codec.fault()) {
        const std::size_t count = std::min(piece, bytes.size() - at);
        at += codec.feed(bytes.data() + at, count, fed.data);
        ++fed.calls;
    }
    return fed;
}

struct FeedCase {
    const char* name;
    Bytes pc;
    Bytes data;
    bool dtr, rts, brk;
    // dtr_on, dtr_off, rts_on, rts_off, break_on, break_off
    std::vector<unsigned> changes;
    int calls;  // fed whole
};

void PrintTo(const FeedCase& test, std::ostream* out) { *out << test.name; }

class NullmodemFeed : public ::testing::TestWithParam<FeedCase> {};

void expect_settings(const NullmodemCodec& codec, const FeedCase& test) {
    const NullmodemSettings& set = codec.settings();
    EXPECT_EQ(set.dtr, test.dtr);
    EXPECT_EQ(set.rts, test.rts);
    EXPECT_EQ(set.brk, test.brk);
    EXPECT_EQ((std::vector<unsigned>{set.dtr_on, set.dtr_off, set.rts_on, set.rts_off, set.break_on, set.break_off}),
              test.changes);
}

TEST_P(NullmodemFeed, GivesTheDataAndTheLinesInOrder) {
    NullmodemCodec codec;
    const Fed fed = feed_all(codec, GetParam().pc, 256);
    EXPECT_FALSE(codec.fault()) << *codec.fault();
    EXPECT_EQ(fed.data, GetParam().data);
    EXPECT_EQ(fed.calls, GetParam().calls);
    expect_settings(codec, GetParam());
}

// A pair cut between two reads is still one pair: the device keeps the
// 0xFF until its partner comes.
TEST_P(NullmodemFeed, ReadsCutAnywhereGiveTheSame) {
    NullmodemCodec codec;
    const Fed fed = feed_all(codec, GetParam().pc, 1);
    EXPECT_FALSE(codec.fault());
    EXPECT_EQ(fed.data, GetParam().data);
    expect_settings(codec, GetParam());
}

const FeedCase FEED_CASES[] = {
    {"plain data", {'a', 0x05, 0x00, 0xFE}, {'a', 0x05, 0x00, 0xFE}, false, false, false, {0, 0, 0, 0, 0, 0}, 1},
    {"doubled 0xFF is one data byte", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, false, false, false,
     {0, 0, 0, 0, 0, 0}, 1},
    // DOSBox tells its lines three times as it starts, then raises both.
    {"the lines as DOSBox starts", {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x03}, {}, true, true, false,
     {1, 0, 1, 0, 0, 0}, 1},
    // Each change ends a feed, so the data after it comes after the change.
    {"the detection", {0xFF, 0x03, 0xFF, 0x02, 0xFF, 0x03, 0x05}, {0x05}, true, true, false, {1, 0, 2, 1, 0, 0}, 4},
    {"data on both sides of a change", {'a', 0xFF, 0x02, 'b'}, {'a', 'b'}, true, false, false, {1, 0, 0, 0, 0, 0}, 2},
    {"DTR alone, then RTS alone", {0xFF, 0x02, 0xFF, 0x01}, {}, false, true, false, {1, 1, 1, 0, 0, 0}, 2},
    {"0xFF data then a pair", {0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF}, {0xFF, 0xFF}, false, true, false,
     {0, 0, 1, 0, 0, 0}, 2},
    // A break is one NUL where it begins, however often DOSBox repeats it
    // while it is held; the lines it carries count as any pair's.
    {"a break", {'a', 0xFF, 0x04, 'b', 0xFF, 0x00}, {'a', 0x00, 'b'}, false, false, false, {0, 0, 0, 0, 1, 1}, 1},
    {"a break held while the lines move", {0xFF, 0x07, 0xFF, 0x05, 0xFF, 0x01, 0xFF, 0x05}, {0x00, 0x00}, false,
     true, true, {1, 1, 1, 0, 2, 1}, 3},
    {"two breaks", {0xFF, 0x04, 0xFF, 0x00, 0xFF, 0x04}, {0x00, 0x00}, false, false, true, {0, 0, 0, 0, 2, 1}, 1},
};

INSTANTIATE_TEST_SUITE_P(PcBytes, NullmodemFeed, ::testing::ValuesIn(FEED_CASES),
                         [](const ::testing::TestParamInfo<FeedCase>& param) {
                             return joined_words(param.param.name);
                         });

struct FaultCase {
    const char* name;
    Bytes pc;
    const char* says;
};

void PrintTo(const FaultCase& test, std::ostream* out) { *out << test.name; }

class NullmodemFault : public ::testing::TestWithParam<FaultCase> {};

// Only bits 0 to 2 of a pair carry anything: a byte with more is not
// DOSBox, and nothing after it is taken.
TEST_P(NullmodemFault, EndsWhatIsTaken) {
    NullmodemCodec codec;
    Bytes pc = GetParam().pc;
    pc.insert(pc.end(), {'z', 0xFF, 0x03});
    const Fed fed = feed_all(codec, pc, 256);
    ASSERT_TRUE(codec.fault());
    EXPECT_EQ(*codec.fault(), GetParam().says);
    EXPECT_EQ(fed.data, Bytes{'a'});
    EXPECT_FALSE(codec.settings().dtr);
}

const FaultCase FAULT_CASES[] = {
    {"a telnet client's will", {'a', 0xFF, 0xFB, 0x01},
     "the PC's side sent 0xFF 0xFB, which is no line state: only bits 0 to 2 carry one"},
    {"bit 3", {'a', 0xFF, 0x08}, "the PC's side sent 0xFF 0x08, which is no line state: only bits 0 to 2 carry one"},
    {"every bit but the escape's", {'a', 0xFF, 0xFE},
     "the PC's side sent 0xFF 0xFE, which is no line state: only bits 0 to 2 carry one"},
};

INSTANTIATE_TEST_SUITE_P(PcBytes, NullmodemFault, ::testing::ValuesIn(FAULT_CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             return joined_words(param.param.name);
                         });

// Both ends of a connection that keeps each write apart, as DOSBox, which
// reads its socket a byte at a time, sees a pair it gets in two segments
// apart: each recv() on the PC's end is one write of the device's.
struct Connection {
    Connection() {
        int ends[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends);
        pc = ends[0];
        stop[0] = stop[1] = -1;
        pipe(stop);
        line = std::make_unique<NullmodemLine>(std::make_unique<SocketLine>(ends[1]), stop[0]);
    }
    ~Connection() {
        line.reset();
        close(pc);
        close(stop[0]);
        close(stop[1]);
    }
    // Every write of the device's so far, one each.
    std::vector<Bytes> writes() const {
        std::vector<Bytes> got;
        for (;;) {
            Bytes one(64);
            const ssize_t n = recv(pc, one.data(), one.size(), MSG_DONTWAIT);
            if (n <= 0) return got;
            one.resize(static_cast<std::size_t>(n));
            got.push_back(one);
        }
    }
    void from_pc(const Bytes& bytes) const { send(pc, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    int pc = -1;
    int stop[2];
    std::unique_ptr<NullmodemLine> line;
};

TEST(NullmodemLine, TellsItsLinesOnConnectAndEachChangeInOneWrite) {
    Connection connection;
    EXPECT_EQ(connection.writes(), (std::vector<Bytes>{{0xFF, 0x00}}));
    connection.line->show(true, true);
    connection.line->show(true, true);
    connection.line->show(true, false);
    connection.line->show(false, false);
    EXPECT_EQ(connection.writes(), (std::vector<Bytes>{{0xFF, 0x03}, {0xFF, 0x01}, {0xFF, 0x00}}));
}

TEST(NullmodemLine, SendsEachDataByteInOneWriteWith0xFFDoubled) {
    Connection connection;
    connection.writes();
    for (const std::uint8_t byte : Bytes{0x1B, 0x06, 0xFF, 0x00}) {
        EXPECT_EQ(connection.line->write_data(byte, connection.stop[0]), WriteResult::WRITTEN);
    }
    EXPECT_EQ(connection.writes(), (std::vector<Bytes>{{0x1B}, {0x06}, {0xFF, 0xFF}, {0x00}}));
}

// The model must hear the data before a change of the PC's lines, then
// the change, then the data after it: a read stops at the change and the
// line says it holds more.
TEST(NullmodemLine, AReadStopsAtAChangeOfThePcsLines) {
    Connection connection;
    ASSERT_EQ(connection.line->pc_lines(), 0);
    connection.from_pc({'a', 0xFF, 0x03, 0x05});
    std::uint8_t data[16];
    const InputRead first = connection.line->read_data(data, sizeof data);
    ASSERT_EQ(first.result, InputResult::GOT_BYTES);
    EXPECT_EQ(Bytes(data, data + first.count), Bytes{'a'});
    EXPECT_TRUE(connection.line->data_held());
    EXPECT_EQ(connection.line->pc_lines(), TIOCM_DSR | TIOCM_CAR | TIOCM_CTS);
    const InputRead second = connection.line->read_data(data, sizeof data);
    EXPECT_EQ(Bytes(data, data + second.count), Bytes{0x05});
    EXPECT_FALSE(connection.line->data_held());
}

TEST(NullmodemLine, AFaultOfThePcsSideEndsTheLine) {
    Connection connection;
    connection.from_pc({0xFF, 0xFD, 0x01});
    std::uint8_t data[16];
    EXPECT_EQ(connection.line->read_data(data, sizeof data).result, InputResult::LOST);
    EXPECT_TRUE(connection.line->fault());
    EXPECT_FALSE(connection.line->data_held());
}

TEST(NullmodemLine, TellsEachBreakAsItBegins) {
    Connection connection;
    std::vector<unsigned> told;
    connection.line->set_break_observer([&told](unsigned count) { told.push_back(count); });
    connection.from_pc({0xFF, 0x04, 'a', 0xFF, 0x04, 0xFF, 0x00, 0xFF, 0x04});
    std::uint8_t data[16];
    const InputRead got = connection.line->read_data(data, sizeof data);
    EXPECT_EQ(Bytes(data, data + got.count), (Bytes{0x00, 'a', 0x00}));
    EXPECT_EQ(told, std::vector<unsigned>{2});
}

}  // namespace
}  // namespace talverin::testing
