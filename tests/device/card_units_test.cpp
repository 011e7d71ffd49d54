/*
 * Feeds byte streams through UnitParser into CardAssembler with no link in between, and checks the
 * image, the units, the violations and the account of what is missing. A card arrives as pairs of
 * units, a placement record and then the data it places, first for the files and then for the
 * table, with one totals unit at the end. The streams here are whole, cut short or wrong in one
 * place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/card_assembler.h"
#include "device/unit_parser.h"
#include "one_file_card.h"

namespace talverin::testing {
namespace {

// Passes the stream byte by byte, so it may stop in the middle of a unit. The parser is gone when
// this returns; everything the tests look at is kept in the card.
void feed(CardAssembler& card, const Bytes& stream) {
    card.set_violation_handler({});
    UnitParser parser(card);
    for (const std::uint8_t byte : stream) parser.feed(byte);
}

TEST(CardUnits, AssemblesTheImageFromAWholeCard) {
    CardAssembler card(1u << 20);
    feed(card, ONE_FILE_CARD);

    EXPECT_TRUE(card.violations().empty());
    ASSERT_TRUE(card.complete());
    const Bytes image(card.image().begin(), card.image().end());
    ASSERT_EQ(image.size(), 99u);
    // The data comes first in the stream but lies behind the table in the image: the table fills
    // bytes 48 to 95 and the file starts at 96, which is 0x60.
    EXPECT_EQ(Bytes(image.begin() + 96, image.end()), (Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(Bytes(image.begin() + 48, image.begin() + 96), TABLE_ENTRIES);
    // The six bytes of the totals, low byte first: 0x60 is where the data starts and 0x63 is where
    // the image ends, 0x60 plus 3 bytes.
    EXPECT_EQ(Bytes(image.begin() + 0x22, image.begin() + 0x28), (Bytes{0x60, 0x00, 0x63, 0x00, 0x00, 0x00}));
    // Placement and data of the file, placement and data of the table, then the totals. Index 1 is
    // therefore the file's data and index 3 the table, which ends with EOT.
    ASSERT_EQ(card.units().size(), 5u);
    EXPECT_EQ(card.units()[1].length, 3u);
    EXPECT_EQ(card.units()[3].terminator, 0x04);
}

// An incomplete card holds what arrived and ends at the furthest byte
// received, not where an unfinished unit would have ended.
TEST(CardUnits, AnIncompleteCardEndsAtTheFurthestByteReceived) {
    // B.TXT placed at 0x63 with 60,000,000 bytes (0x03938700), of which
    // ten arrive.
    const Bytes big_placement{0x08, 0, 0, 0, 0x63, 0, 0, 0, 0x00, 0x87, 0x93, 0x03, 0x80, 0x01, 0x17};
    // The four length bytes repeat the 60,000,000 of the placement record, and only ten data bytes
    // follow.
    const Bytes ten_of_big{0x00, 0x87, 0x93, 0x03, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Places that were skipped read as zero. In the last case three table bytes land at 48, so 45
    // zeros remain before the data at 96, and the image still ends at 99 because the earlier data
    // reached further.
    const struct {
        const char* what;
        Bytes stream;
        Bytes image;
    } cases[] = {
        {"a placement record only", FILE_PLACEMENT, {}},
        {"a data unit's length only", join({FILE_PLACEMENT, {0x03, 0, 0, 0}}), {}},
        {"two of three bytes of a file", join({FILE_PLACEMENT, {0x03, 0, 0, 0, 0x61, 0x62}}),
         join({Bytes(96, 0), {0x61, 0x62}})},
        {"ten bytes of a file that announced 60 MB", join({FILE_PLACEMENT, FILE_DATA, big_placement, ten_of_big}),
         join({Bytes(96, 0), {0x61, 0x62, 0x63, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}})},
        {"part of the table, below the data",
         join({FILE_PLACEMENT, FILE_DATA, TABLE_PLACEMENT, {0x30, 0, 0, 0, 0x41, 0x20, 0x20}}),
         join({Bytes(48, 0), {0x41, 0x20, 0x20}, Bytes(45, 0), {0x61, 0x62, 0x63}})},
    };
    for (const auto& c : cases) {
        // 64 MiB, since the announced file would end at 60,000,099, beyond the 1 MiB that the
        // other tests use.
        CardAssembler card(64u << 20);
        feed(card, c.stream);
        EXPECT_FALSE(card.complete()) << c.what;
        EXPECT_EQ(Bytes(card.image().begin(), card.image().end()), c.image) << c.what;
    }
}

struct FaultCase {
    const char* name;
    Bytes stream;
    const char* complaint;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
std::string fault_name(const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; }

class CardUnitFault : public ::testing::TestWithParam<FaultCase> {};

// Exactly one violation is expected, so a fault must not set off further complaints about the
// bytes that follow it.
TEST_P(CardUnitFault, IsReportedAndTheCardIsNotComplete) {
    const FaultCase& c = GetParam();
    CardAssembler card(1u << 20);
    feed(card, c.stream);
    ASSERT_EQ(card.violations().size(), 1u);
    EXPECT_NE(card.violations()[0].find(c.complaint), std::string::npos) << card.violations()[0];
    EXPECT_FALSE(card.complete());
}

// Each stream breaks one rule and keeps the others, sums included, so the complaint can only be
// about that rule. The sum adds up the data bytes and is sent low byte first: 0x61 + 0x62 + 0x63 =
// 0x126 goes out as 0x26 0x01, and bad_sum sends 0x27 0x01. In gap_between_files the first file
// ends at 0x63 and the next is placed at 0x64; the table belongs at 0x30 and is placed at 0x40;
// wrong_image_end says 0x64 for an image that ends at 0x63.
INSTANTIATE_TEST_SUITE_P(
    Faults, CardUnitFault,
    ::testing::Values(
        FaultCase{"bad_sum", join({FILE_PLACEMENT, {0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0x27, 0x01, 0x17}}), "sum"},
        FaultCase{"bad_terminator", join({FILE_PLACEMENT, {0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0x26, 0x01, 0x18}}),
                  "neither ETB nor EOT"},
        FaultCase{"placement_ends_with_eot",
                  {0x08, 0, 0, 0, 0x60, 0, 0, 0, 0x03, 0, 0, 0, 0x63, 0x00, 0x04}, "ends with ETB"},
        FaultCase{"first_unit_not_a_placement", {0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0x26, 0x01, 0x17},
                  "placement record of 8 bytes"},
        FaultCase{"data_shorter_than_placed", join({FILE_PLACEMENT, {0x02, 0, 0, 0, 0x61, 0x62, 0xC3, 0x00, 0x17}}),
                  "placement record says 3"},
        FaultCase{"gap_between_files",
                  join({FILE_PLACEMENT, FILE_DATA,
                        {0x08, 0, 0, 0, 0x64, 0, 0, 0, 0x01, 0, 0, 0, 0x65, 0x00, 0x17},
                        {0x01, 0, 0, 0, 0x7A, 0x7A, 0x00, 0x17}}),
                  "gap or overlap"},
        FaultCase{"table_not_behind_the_header",
                  join({FILE_PLACEMENT, FILE_DATA, {0x08, 0, 0, 0, 0x40, 0, 0, 0, 0x30, 0, 0, 0, 0x70, 0x00, 0x17},
                        TABLE}),
                  "not behind the header"},
        FaultCase{"wrong_image_end",
                  join({FILE_PLACEMENT, FILE_DATA, TABLE_PLACEMENT, TABLE,
                        {0x06, 0, 0, 0, 0x60, 0x00, 0x64, 0x00, 0x00, 0x00, 0xC4, 0x00, 0x04}}),
                  "image_end"},
        FaultCase{"unit_after_the_totals",
                  join({FILE_PLACEMENT, FILE_DATA, TABLE_PLACEMENT, TABLE, TOTALS, {0x00, 0x00, 0x00, 0x00}}),
                  "after the totals"},
        FaultCase{"beyond_the_card",
                  {0x08, 0, 0, 0, 0x00, 0xFF, 0xFF, 0xFF, 0x03, 0, 0, 0, 0x00, 0x03, 0x17, 0x03, 0, 0, 0, 0x61},
                  "beyond the card"}),
    fault_name);

// What an incomplete card tells a user who was told the transfer completed.
TEST(CardUnits, SaysWhatAnIncompleteCardLacks) {
    const Bytes bad_sum = join({FILE_PLACEMENT, {0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0x27, 0x01, 0x17}});
    // The streams grow unit by unit, and the answer names the first thing lacking. Ten bytes of a
    // placement record are 4 of length and 6 of its 8 data bytes. A refused unit takes precedence
    // over whatever else is absent, and a complete card gives an empty text.
    const struct {
        Bytes stream;
        std::string lacks;
    } cases[] = {
        {{}, "no unit began"},
        {Bytes(FILE_PLACEMENT.begin(), FILE_PLACEMENT.begin() + 10),
         "unit 1 is unfinished, 6 of its 8 data bytes arrived"},
        {FILE_PLACEMENT, "the data that unit 1 places never arrived"},
        {join({FILE_PLACEMENT, FILE_DATA}), "the table and the totals never arrived"},
        {join({FILE_PLACEMENT, FILE_DATA, TABLE_PLACEMENT}), "the data that unit 3 places never arrived"},
        {join({FILE_PLACEMENT, FILE_DATA, TABLE_PLACEMENT, TABLE}), "the totals never arrived"},
        {join({bad_sum, TABLE_PLACEMENT}), "it refused unit 2"},
        {ONE_FILE_CARD, ""},
    };
    for (const auto& c : cases) {
        CardAssembler card(1u << 20);
        feed(card, c.stream);
        EXPECT_EQ(card.missing(), c.lacks) << c.stream.size() << " bytes";
    }
}

}  // namespace
}  // namespace talverin::testing
