// The serial server's side of Telnet with the COM-PORT option, fed the
// bytes a client sends as they are written on the wire.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device_line/com_port_server.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What feed_all() gathers over a whole run. feed() appends, so data and reply hold everything from
// the first call to the last, in order, wherever the reads were cut.
struct Fed {
    Bytes data;
    Bytes reply;
    // How many feed() calls the bytes took: one more per control change.
    int calls = 0;
};

// Feeds `bytes` in pieces of `piece` as reads would bring them.
Fed feed_all(ComPortServer& server, const Bytes& bytes, std::size_t piece = 256) {
    Fed fed;
    std::size_t at = 0;
    // The position moves on by what feed() took, not by what it was offered: after a control
    // change the untaken rest is offered again. A fault has to end the loop, because a faulted
    // server takes 0 bytes and the position would stand still. For the same reason a piece must be
    // at least 1.
    while (at < bytes.size() && !server.fault()) {
        const std::size_t count = std::min(piece, bytes.size() - at);
        at += server.feed(bytes.data() + at, count, fed.data, fed.reply);
        ++fed.calls;
    }
    return fed;
}

// The client's WILL COM-PORT-OPTION: the server agrees, having asked, and
// tells the modem state it starts with: DCD only.
const Bytes AGREE = {255, 251, 44};
// 255 250 44 opens a subnegotiation of the option and 255 240 closes it; 107 is the modem state
// notice and 0x80 its DCD bit.
const Bytes FIRST_NOTICE = {255, 250, 44, 107, 0x80, 255, 240};

// A server past the agreement, for tests of what comes after. The first notice is dropped here
// with the Fed, so a later reply holds only what the test itself brought about.
ComPortServer agreed() {
    ComPortServer server;
    feed_all(server, AGREE);
    return server;
}

TEST(ComPortServer, OffersBinarySuppressGoAheadAndTheComPortOption) {
    ComPortServer server;
    // 251 is WILL and 253 is DO. Binary (0) and suppress-go-ahead (3) are asked for in both
    // directions, but option 44 only with DO, as it is the client that has to say WILL.
    EXPECT_EQ(server.greeting(), (Bytes{255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 253, 44}));
}

// The reply is the whole of what a new server says to the client's bytes, so an empty one demands
// silence.
struct NegotiationCase {
    const char* name;
    Bytes client;
    Bytes reply;
};

// Telnet sides that acknowledged acknowledgements would answer each other without end, so only a
// change gets a reply. In "binary on then off", WILL 0 matches what the server wants and is met
// with silence, then WONT 0 gets DONT 0 (254). No case calls greeting(): the server counts its
// offers as made from the start.
TEST(ComPortServer, AnswersOnlyAChangeOfAnOption) {
    const NegotiationCase cases[] = {
        // Yes to what the greeting asked: nothing more to say.
        {"yes to binary both ways", {255, 251, 0, 255, 253, 0}, {}},
        {"yes to suppress-go-ahead", {255, 251, 3, 255, 253, 3}, {}},
        {"yes to the com-port option", {255, 251, 44}, FIRST_NOTICE},
        {"the com-port option twice", {255, 251, 44, 255, 251, 44}, FIRST_NOTICE},
        // What the server does not do is refused.
        {"do echo", {255, 253, 1}, {255, 252, 1}},
        {"will terminal type", {255, 251, 24}, {255, 254, 24}},
        {"do com-port option from the server", {255, 253, 44}, {255, 252, 44}},
        // Taking back what was on is acknowledged once; what was off stays quiet.
        {"binary on then off", {255, 251, 0, 255, 252, 0}, {255, 254, 0}},
        {"dont binary after do", {255, 253, 0, 255, 254, 0}, {255, 252, 0}},
        {"wont of an option never on", {255, 252, 24, 255, 254, 24}, {}},
        // NOP, Go Ahead and the other plain commands carry nothing.
        {"nop and go ahead", {255, 241, 'a', 255, 249, 'b'}, {}},
    };
    for (const NegotiationCase& each : cases) {
        ComPortServer server;
        const Fed fed = feed_all(server, each.client);
        EXPECT_FALSE(server.fault()) << each.name;
        EXPECT_EQ(fed.reply, each.reply) << each.name;
    }
}

TEST(ComPortServer, DataKeepsEveryByteAndUndoublesIac) {
    ComPortServer server = agreed();
    // The 11 bytes on the wire carry 8 of data: each 255 pair is one byte, while 0x00 and the CR
    // LF pass untranslated.
    const Bytes client = {0x05, 255, 255, 0x00, 0x0D, 0x0A, 255, 255, 255, 255, 0x06};
    // Pieces of 1 cut every 255 pair in two, and pieces of 2 cut the first pair but not the later
    // ones. The server must therefore remember a lone 255 from one feed() to the next.
    for (std::size_t piece : {std::size_t{256}, std::size_t{1}, std::size_t{2}}) {
        ComPortServer each = agreed();
        const Fed fed = feed_all(each, client, piece);
        EXPECT_EQ(fed.data, (Bytes{0x05, 255, 0x00, 0x0D, 0x0A, 255, 255, 0x06})) << piece;
        EXPECT_TRUE(fed.reply.empty()) << piece;
    }
}

// What pyserial sends first, answered to the greeting.
TEST(ComPortServer, TakesAClientsOpening) {
    ComPortServer server;
    const Fed fed = feed_all(server, {255, 253, 1, 255, 251, 3, 255, 253, 3, 255, 253, 44, 255, 251, 44, 255, 253, 0,
                                      255, 251, 0, 255, 250, 44, 1, 0, 0, 150, 0, 255, 240, 255, 250, 44, 2, 8, 255, 240});
    EXPECT_FALSE(server.fault()) << server.fault().value_or("");
    // Replies come in the order of the client's bytes. DO 1 and DO 44 are refused, and refusing DO
    // 44 does not stop the WILL 44 after it from being agreed, since each direction is settled by
    // itself. The baud bytes 0 0 150 0 are 150 * 256 = 38400.
    EXPECT_EQ(fed.reply, (Bytes{255, 252, 1, 255, 252, 44, 255, 250, 44, 107, 0x80, 255, 240, 255, 250, 44, 101, 0, 0,
                                150, 0, 255, 240, 255, 250, 44, 102, 8, 255, 240}));
}

// pyserial, when the greeting's DO reaches it before its own WILL is sent,
// sends no WILL at all.
TEST(ComPortServer, ARequestWithoutAWillAgreesToTheOptionAsked) {
    ComPortServer server;
    const Fed fed = feed_all(server, {255, 250, 44, 2, 8, 255, 240});
    EXPECT_FALSE(server.fault()) << server.fault().value_or("");
    // The request counts as the missing WILL, so the first notice goes out ahead of the answer.
    EXPECT_EQ(fed.reply, (Bytes{255, 250, 44, 107, 0x80, 255, 240, 255, 250, 44, 102, 8, 255, 240}));

    // A client that has said WONT 44 gets no such reading: the same request is then a fault.
    ComPortServer refused;
    feed_all(refused, {255, 252, 44, 255, 250, 44, 2, 8, 255, 240});
    EXPECT_TRUE(refused.fault());
}

// A single 255 would start a command at the client. put_data() is static and appends one byte's
// worth at a time, so three bytes become four here.
TEST(ComPortServer, DataToTheClientHasIacDoubled) {
    Bytes out;
    for (std::uint8_t byte : {std::uint8_t{0x06}, std::uint8_t{255}, std::uint8_t{0x1B}}) {
        ComPortServer::put_data(byte, out);
    }
    EXPECT_EQ(out, (Bytes{0x06, 255, 255, 0x1B}));
}

// Both parts go into the frame just as written, so a 255 in either would have to be doubled in the
// table already. An empty answer means that no frame at all comes back.
struct RequestCase {
    const char* name;
    Bytes request;  // between IAC SB 44 and IAC SE
    Bytes answer;   // the same
};

// An answer's code is the request's plus 100, and its value is what is now in force, not what was
// asked: 9 data bits are refused by answering 8. Each case has its own server, so the asking ones
// see the defaults and not what an earlier case set. Baud rates are four bytes, highest first:
// 0x25 0x80 is 37 * 256 + 128 = 9600.
TEST(ComPortServer, AnswersEachRequestAsASerialServerDoes) {
    const RequestCase cases[] = {
        {"set 38400 baud", {1, 0, 0, 0x96, 0}, {101, 0, 0, 0x96, 0}},
        {"set 9600 baud", {1, 0, 0, 0x25, 0x80}, {101, 0, 0, 0x25, 0x80}},
        {"ask the baud rate", {1, 0, 0, 0, 0}, {101, 0, 0, 0x96, 0}},
        {"set 8 data bits", {2, 8}, {102, 8}},
        {"set 7 data bits", {2, 7}, {102, 7}},
        {"ask the data size", {2, 0}, {102, 8}},
        {"refuse 9 data bits", {2, 9}, {102, 8}},
        {"set no parity", {3, 1}, {103, 1}},
        {"set even parity", {3, 3}, {103, 3}},
        {"ask the parity", {3, 0}, {103, 1}},
        {"set 1 stop bit", {4, 1}, {104, 1}},
        {"set 2 stop bits", {4, 2}, {104, 2}},
        {"ask the stop size", {4, 0}, {104, 1}},
        {"no flow control", {5, 1}, {105, 1}},
        {"hardware flow control", {5, 3}, {105, 3}},
        {"ask the flow control", {5, 0}, {105, 1}},
        {"ask the inbound flow control", {5, 13}, {105, 14}},
        {"dtr on", {5, 8}, {105, 8}},
        {"dtr off", {5, 9}, {105, 9}},
        {"ask dtr", {5, 7}, {105, 9}},
        {"rts on", {5, 11}, {105, 11}},
        {"rts off", {5, 12}, {105, 12}},
        {"ask rts", {5, 10}, {105, 12}},
        {"break on", {5, 5}, {105, 5}},
        {"ask the break", {5, 4}, {105, 6}},
        {"purge the receive buffer", {12, 1}, {112, 1}},
        {"purge both buffers", {12, 3}, {112, 3}},
        {"modem state mask", {11, 0x30}, {111, 0x30}},
        {"line state mask", {10, 0}, {110, 0}},
        {"ask the line state", {6}, {106, 0x60}},
        {"ask the modem state", {7}, {107, 0x80}},
        {"ask the signature",
         {0},
         {100, 't', 'a', 'l', 'v', 'e', 'r', 'i', 'n', '-', 'd', 'e', 'v', 'i', 'c', 'e', ' ', 'c', 'a', 'r', 'd', ' ',
          'w', 'r', 'i', 't', 'e', 'r'}},
        {"the client's signature", {0, 'p', 'y'}, {}},
        {"flow control suspend", {8}, {}},
    };
    for (const RequestCase& each : cases) {
        ComPortServer server = agreed();
        Bytes client = {255, 250, 44};
        client.insert(client.end(), each.request.begin(), each.request.end());
        client.insert(client.end(), {255, 240});
        Bytes wanted;
        if (!each.answer.empty()) {
            wanted = {255, 250, 44};
            wanted.insert(wanted.end(), each.answer.begin(), each.answer.end());
            wanted.insert(wanted.end(), {255, 240});
        }
        const Fed fed = feed_all(server, client);
        EXPECT_FALSE(server.fault()) << each.name << ": " << server.fault().value_or("");
        EXPECT_EQ(fed.reply, wanted) << each.name;
        // The bytes of a request must not leak into the data meant for the card.
        EXPECT_TRUE(fed.data.empty()) << each.name;
    }
}

TEST(ComPortServer, AValueByteOf255IsDoubledInTheAnswer) {
    ComPortServer server = agreed();
    // Of the three 255s, the first two are one value byte and the third starts the closing 255
    // 240. Were the value sent back single, the client would read 255 255 as data and miss the
    // end.
    const Fed fed = feed_all(server, {255, 250, 44, 11, 255, 255, 255, 240});
    EXPECT_EQ(fed.reply, (Bytes{255, 250, 44, 111, 255, 255, 255, 240}));
}

TEST(ComPortServer, RecordsTheLineTheClientSetAndItsFormat) {
    ComPortServer server = agreed();
    feed_all(server, {255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44, 2, 7, 255, 240,
                      255, 250, 44, 3, 3, 255, 240, 255, 250, 44, 4, 2, 255, 240, 255, 250, 44, 5, 3, 255, 240});
    const ComPortSettings& set = server.settings();
    EXPECT_EQ(set.baud, 9600u);
    EXPECT_EQ(set.data_size, 7);
    EXPECT_EQ(set.parity, 3);
    EXPECT_EQ(set.stop_size, 2);
    EXPECT_EQ(set.flow_control, 3);
    // Divisor 12; 7 bits (2), two stop bits (4), even parity (0x18).
    EXPECT_EQ(server.format(), (SerialFormat{12, 0x1E}));
    // With nothing set, 38400 baud gives divisor 3, as 9600 gave 12: divisor times baud is 115200
    // in both. 0x03 is 8 bits, no parity and one stop bit.
    EXPECT_EQ(agreed().format(), (SerialFormat{3, 0x03}));
}

TEST(ComPortServer, ASubnegotiationSplitAcrossReadsIsOneRequest) {
    const Bytes client = {'x', 255, 250, 44, 1, 0, 0, 0x96, 0, 255, 240, 'y'};
    // From single bytes up to all 12 at once, so that cuts fall after the opening 255, among the
    // value bytes and between the closing 255 and 240.
    for (std::size_t piece = 1; piece <= client.size(); ++piece) {
        ComPortServer server = agreed();
        const Fed fed = feed_all(server, client, piece);
        EXPECT_EQ(fed.data, (Bytes{'x', 'y'})) << piece;
        EXPECT_EQ(fed.reply, (Bytes{255, 250, 44, 101, 0, 0, 0x96, 0, 255, 240})) << piece;
    }
}

TEST(ComPortServer, AControlChangeEndsTheFeedSoTheLinesComeBeforeLaterData) {
    ComPortServer server = agreed();
    // 'a' and the seven bytes of the first DTR request make the 8 that the first call takes; the
    // second call gets the other 9.
    const Bytes client = {'a', 255, 250, 44, 5, 8, 255, 240, 'b', 255, 250, 44, 5, 8, 255, 240, 'c'};
    Bytes data, reply;
    // Up to the DTR change only.
    EXPECT_EQ(server.feed(client.data(), client.size(), data, reply), 8u);
    EXPECT_EQ(data, (Bytes{'a'}));
    EXPECT_TRUE(server.settings().dtr);
    // DTR on again is no change: the rest goes in one.
    EXPECT_EQ(server.feed(client.data() + 8, client.size() - 8, data, reply), client.size() - 8);
    EXPECT_EQ(data, (Bytes{'a', 'b', 'c'}));
    // dtr_on reaches 2 although DTR changed only once: the repeated request is counted too, but
    // does not end the feed.
    EXPECT_EQ(server.settings().dtr_on, 2u);
}

// show() takes CTS first and DSR second. In the notice 0x80 is DCD, 0x20 DSR and 0x10 CTS, with
// 0x02 and 0x01 telling that DSR or CTS changed: 0xB3 is all five.
TEST(ComPortServer, TellsModemChangesWithDeltaBitsAsMasked) {
    ComPortServer server = agreed();
    Bytes reply;
    server.show(true, true, reply);
    // DCD, DSR and CTS on; DSR and CTS changed.
    EXPECT_EQ(reply, (Bytes{255, 250, 44, 107, 0xB3, 255, 240}));
    reply.clear();
    // DSR goes off: DCD and CTS remain (0x90) and the DSR change adds 0x02.
    server.show(true, false, reply);
    EXPECT_EQ(reply, (Bytes{255, 250, 44, 107, 0x92, 255, 240}));
    reply.clear();
    // The same state again is no change and sends nothing.
    server.show(true, false, reply);
    EXPECT_TRUE(reply.empty());

    // A client that watches CTS only hears nothing of DSR; the change is
    // in the next notice it does get.
    ComPortServer masked = agreed();
    Fed fed = feed_all(masked, {255, 250, 44, 11, 0x11, 255, 240});
    EXPECT_EQ(fed.reply, (Bytes{255, 250, 44, 111, 0x11, 255, 240}));
    reply.clear();
    masked.show(false, true, reply);
    EXPECT_TRUE(reply.empty());
    // CTS comes on, which the mask lets through: 0x10 and its change bit 0x01. DCD and DSR are on
    // as well but are masked out of the notice.
    masked.show(true, true, reply);
    EXPECT_EQ(reply, (Bytes{255, 250, 44, 107, 0x11, 255, 240}));
    // Widening the mask sends no notice by itself. The state asked for next shows all that is on,
    // 0xB0, with no change bits left.
    fed = feed_all(masked, {255, 250, 44, 11, 255, 255, 255, 240, 255, 250, 44, 7, 255, 240});
    EXPECT_EQ(fed.reply, (Bytes{255, 250, 44, 111, 255, 255, 255, 240, 255, 250, 44, 107, 0xB0, 255, 240}));
}

TEST(ComPortServer, NoNoticeBeforeTheOptionIsAgreed) {
    ComPortServer server;
    Bytes reply;
    server.show(true, true, reply);
    EXPECT_TRUE(reply.empty());
    // What show() was told before the agreement is kept, not lost: the first notice carries 0xB3
    // where an untouched server sends 0x80.
    EXPECT_EQ(feed_all(server, AGREE).reply, (Bytes{255, 250, 44, 107, 0xB3, 255, 240}));
}

struct GarbageCase {
    const char* name;
    Bytes client;
};

TEST(ComPortServer, GarbageIsAFaultAndNothingMoreIsTaken) {
    // Request 0 takes text of no fixed length and no 255 240 follows, so only the limit on the
    // length can stop it. The 0 and MOST_SB letters together go past that limit.
    Bytes endless = {255, 250, 44, 0};
    endless.insert(endless.end(), ComPortServer::MOST_SB, 'z');
    Bytes endless_iacs = {255, 250, 44, 0};
    // Each pair is one value byte, so this reaches the limit by way of doubled bytes, which must
    // be counted like plain ones.
    for (std::size_t i = 0; i < ComPortServer::MOST_SB; ++i) endless_iacs.insert(endless_iacs.end(), {255, 255});
    const GarbageCase cases[] = {
        {"an unknown telnet command", {255, 17}},
        {"se outside a subnegotiation", {255, 240}},
        {"a subnegotiation of an option not agreed", {255, 250, 24, 1, 255, 240}},
        {"an empty subnegotiation", {255, 250, 44, 255, 240}},
        {"an unknown request", {255, 250, 44, 13, 1, 255, 240}},
        {"a baud rate of three bytes", {255, 250, 44, 1, 0, 0x96, 0, 255, 240}},
        {"a data size without its value", {255, 250, 44, 2, 255, 240}},
        {"a control of two bytes", {255, 250, 44, 5, 8, 8, 255, 240}},
        {"no such control", {255, 250, 44, 5, 20, 255, 240}},
        {"no such buffer to purge", {255, 250, 44, 12, 4, 255, 240}},
        {"iac and a command inside a subnegotiation", {255, 250, 44, 5, 255, 241, 8, 255, 240}},
        {"an endless subnegotiation", endless},
        {"an endless subnegotiation of doubled iac", endless_iacs},
    };
    for (const GarbageCase& each : cases) {
        ComPortServer server = agreed();
        Bytes client = each.client;
        // Good data right behind the garbage, in the same read: if the server carried on after the
        // fault, it would turn up in the data.
        client.insert(client.end(), {'d', 'a', 't', 'a'});
        Bytes data, reply;
        server.feed(client.data(), client.size(), data, reply);
        EXPECT_TRUE(server.fault()) << each.name;
        EXPECT_TRUE(data.empty()) << each.name;
        EXPECT_TRUE(reply.empty()) << each.name;
        // A fault holds: nothing after it is taken.
        EXPECT_EQ(server.feed(client.data(), client.size(), data, reply), 0u) << each.name;
    }
}

}  // namespace
}  // namespace talverin::testing
