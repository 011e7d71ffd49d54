// What the card writer keeps of a stream that goes wrong and stays wrong:
// the first violations in words and the first units in full, each with a
// count of all, so that a flood costs it no more memory than a card.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/card_assembler.h"
#include "device/card_writer.h"
#include "device/unit_parser.h"

namespace talverin::testing {
namespace {

struct Answers final : SerialLines {
    void drive_modem_status(bool, bool) override {}
    void send_to_pc(std::uint8_t byte) override { sent.push_back(byte); }
    std::vector<std::uint8_t> sent;
};

// Called on a serial cable and its ESC sent: every byte that is neither
// ACK nor ENQ now answers the ESC wrongly, one violation each.
struct EscSent {
    EscSent() {
        device.connect_serial(answers);
        device.modem_control_written(0x0B);
        device.modem_control_written(0x09);
        device.byte_from_pc(CardWriter::ENQ, CardWriter::LINK_FORMAT);
        for (int i = 0; i < 4; ++i) device.tick();
    }
    Answers answers;
    CardWriter device;
};

struct CountCase {
    std::uint64_t found;
    std::size_t kept;
};

TEST(KeptAndCounted, TheFirstHundredViolationsAreKeptAndEveryOneCounted) {
    const CountCase cases[] = {{0, 0}, {1, 1}, {99, 99}, {100, 100}, {101, 100}, {250'000, 100}};
    for (const CountCase& each : cases) {
        EscSent link;
        ASSERT_EQ(link.answers.sent, std::vector<std::uint8_t>{CardWriter::ESC});
        std::uint64_t told = 0;
        std::uint64_t counted_when_told = 0;
        link.device.set_violation_handler([&](const std::string&) {
            ++told;
            counted_when_told = link.device.violation_count();
        });
        for (std::uint64_t i = 0; i < each.found; ++i) link.device.byte_from_pc(0x00, CardWriter::LINK_FORMAT);
        EXPECT_EQ(link.device.violation_count(), each.found);
        EXPECT_EQ(told, each.found) << "the handler hears of every one";
        EXPECT_EQ(counted_when_told, each.found) << "it is counted before it is told";
        ASSERT_EQ(link.device.violations().size(), each.kept) << each.found << " found";
        for (const std::string& kept : link.device.violations()) {
            EXPECT_EQ(kept, "ESC was answered with something other than ACK");
        }
    }
}

TEST(KeptAndCounted, LinkAndUnitViolationsComeInTheOrderFound) {
    EscSent link;
    link.device.byte_from_pc(0x00, CardWriter::LINK_FORMAT);
    link.device.byte_from_pc(CardWriter::ACK, CardWriter::LINK_FORMAT);
    // A unit of length 0 where a placement record belongs, its 7 bytes
    // sent without waiting for the device's ACKs: its length is refused
    // as its fourth byte arrives.
    for (const std::uint8_t byte : std::vector<std::uint8_t>(7, 0)) link.device.byte_from_pc(byte, CardWriter::LINK_FORMAT);
    EXPECT_EQ(link.device.violations(), (std::vector<std::string>{
                                             "ESC was answered with something other than ACK",
                                             "a byte arrived without an ACK for it",
                                             "a byte arrived without an ACK for it",
                                             "a byte arrived without an ACK for it",
                                             "a byte arrived without an ACK for it",
                                             "unit 1 should be a placement record of 8 bytes, has 0",
                                             "a byte arrived without an ACK for it",
                                             "a byte arrived without an ACK for it",
                                             "a byte arrived without an ACK for it",
                                         }));
    EXPECT_EQ(link.device.violation_count(), 9u);
}

// `units` empty units: the first is refused, being no placement record.
void feed_zero_units(UnitParser& parser, std::uint64_t units) {
    for (std::uint64_t i = 0; i < 7 * units; ++i) parser.feed(0x00);
}

TEST(KeptAndCounted, TheFirstUnitsOfACardAreKeptAndEveryOneCounted) {
    ASSERT_EQ(CardAssembler::MOST_UNITS_KEPT, 2051u) << "a card's 1,024 files with their records and three more";
    const CountCase cases[] = {{1, 1}, {2050, 2050}, {2051, 2051}, {2052, 2051}, {100'000, 2051}};
    for (const CountCase& each : cases) {
        CardAssembler card(1u << 20);
        UnitParser parser(card);
        feed_zero_units(parser, each.found);
        EXPECT_EQ(card.unit_count(), each.found);
        EXPECT_EQ(card.units().size(), each.kept) << each.found << " received";
        EXPECT_EQ(card.violations(), std::vector<std::string>{"unit 1 should be a placement record of 8 bytes, has 0"});
        EXPECT_EQ(card.missing(), "it refused unit 1");
        ASSERT_NE(card.recent_unit(0), nullptr);
        EXPECT_TRUE(card.recent_unit(0)->finished);
        EXPECT_EQ(card.recent_unit(1) != nullptr, each.found > 1);
        EXPECT_EQ(card.recent_unit(2), nullptr) << "only the latest two are kept beyond the first";
    }
}

TEST(KeptAndCounted, TheLatestTwoUnitsAreKnownBeyondThoseKept) {
    CardAssembler card(1u << 20);
    UnitParser parser(card);
    feed_zero_units(parser, 3000);
    // An EOT unit, then one of 2 data bytes that is still arriving.
    for (const std::uint8_t byte : std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0x04, 2, 0, 0, 0, 0x41}) {
        parser.feed(byte);
    }
    EXPECT_EQ(card.unit_count(), 3002u);
    const ReceivedUnit* before = card.recent_unit(1);
    const ReceivedUnit* last = card.recent_unit(0);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(before->finished);
    EXPECT_EQ(before->terminator, 0x04);
    EXPECT_FALSE(last->finished);
    EXPECT_EQ(last->length, 2u);
    EXPECT_EQ(last->data_received, 1u);
}

}  // namespace
}  // namespace talverin::testing
