// The checker on images the program assembled, and on the same images
// with one byte range corrupted by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "card_files/card_check.h"
#include "card_files/card_reader.h"
#include "card_files/card_report.h"
#include "cardimg/card_fixtures.h"

namespace talverin::testing {
namespace {

using cardimg::check_card;
using cardimg::Fault;
using cardimg::Faults;
using cardimg::read_card;
using cardimg::ReservedFrom;

// Feeds card images to read_card, hands the resulting model to check_card and compares the faults
// with what each image should bring. Images come from the fixtures, which assemble them from a
// staged virtual disk, or from header_only, which starts from zeroed bytes. The tests then
// overwrite bytes at fixed offsets or shorten the image, so the offsets in the tables hold only
// while the fixture layouts stay as they are. Sound images must give no fault at all, while most
// damaged ones must give one named kind at one named position. This helper turns faults into text
// for failure messages.
std::string all_lines(const Faults& faults) {
    std::string text;
    for (const Fault& fault : faults) text += cardimg::fault_line(fault) + "\n";
    return text;
}

// Kind and position must both match the same fault. Further faults in the list do not matter,
// because one damaged byte can break several rules.
bool has_fault(const Faults& faults, const std::string& kind, std::uint32_t at) {
    return std::any_of(faults.begin(), faults.end(),
                       [&](const Fault& fault) { return fault.kind == kind && fault.at == at; });
}

struct SoundCase {
    const char* name;
    std::function<void(VirtualDisk&)> stage;
    // The command tail as the program receives it, with its leading blank; switches follow the
    // source directory.
    const char* tail;
    std::uint32_t reserved_size;
    // Offsets count from the start of the image, so the reserved area shifts them: the worked
    // example's table ends at 240 with the 16 bytes in front and at 224 without.
    std::uint32_t table_end;
    std::uint32_t image_end;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SoundImage : public ::testing::TestWithParam<SoundCase> {};

// The model's positions are checked before the faults, so that a wrong reading of the layout shows
// up as such and not just as a list of faults.
TEST_P(SoundImage, HasNoFaultAndItsReservedAreaIsFound) {
    const SoundCase& c = GetParam();
    const Bytes image = card_of(c.stage, c.tail);
    const auto model = read_card(image);
    EXPECT_EQ(model.reserved_size, c.reserved_size);
    EXPECT_EQ(model.reserved_from, ReservedFrom::TABLE_POSITION);
    EXPECT_EQ(model.table_end, c.table_end);
    EXPECT_EQ(model.image_end, c.image_end);
    const Faults faults = check_card(model);
    EXPECT_TRUE(faults.empty()) << all_lines(faults);
}

// Directories and no file at all, so there is no data behind the table: table end and image end
// are both 208.
void stage_only_empty_dirs(VirtualDisk& disk) {
    VirtualNode& top = disk.drive('C').add_dir("SRC").add_dir("TOP");
    top.add_dir("X");
    top.add_dir("Y");
}

// G lists X when probed, then nothing when scanned: the program makes it an
// empty subdirectory. Root: A 48, G 80, terminator 112; G found empty at 128.
void stage_emptied_while_scanned(VirtualDisk& disk) {
    VirtualNode& src = disk.drive('C').add_dir("SRC");
    src.add_file("A", 1);
    VirtualNode& g = src.add_dir("G");
    g.add_file("X", 5);
    g.listings_before_empty = 1;
}

// The gap between the last two numbers of a case is its file data: 384 to 444 is 60 bytes in the
// nested tree, 128 to 129 is the single byte of A.
INSTANTIATE_TEST_SUITE_P(
    Cardimg, SoundImage,
    ::testing::Values(SoundCase{"WorkedExample", stage_worked_example, " C:\\SRC", 16, 240, 70345},
                      // /A given with an attribute capacity of 7: no reserved area.
                      SoundCase{"WorkedExampleWithoutReservedArea", stage_worked_example, " C:\\SRC /A:1 /D:7", 0,
                                224, 70329},
                      SoundCase{"NestedAndEmptySubdirectories", stage_nested, " C:\\SRC", 16, 384, 444},
                      // Root: TOP 48, terminator 80; TOP's table: link 96, X 128, Y 160, terminator 192.
                      SoundCase{"OnlyEmptySubdirectories", stage_only_empty_dirs, " C:\\SRC", 16, 208, 208},
                      SoundCase{"SubdirectoryEmptiedWhileScanned", stage_emptied_while_scanned, " C:\\SRC", 16,
                                128, 129}),
    [](const ::testing::TestParamInfo<SoundCase>& param) { return std::string(param.param.name); });

TEST(CardimgReserved, AnOptionOverridesTheTablePosition) {
    const Bytes image = worked_example_card();
    // The card really has 16 reserved bytes. The 0 passed here must win all the same, which puts
    // the header in the wrong place and makes the checker complain.
    const auto model = read_card(image, 0u);
    EXPECT_EQ(model.reserved_size, 0u);
    EXPECT_EQ(model.reserved_from, ReservedFrom::OPTION);
    EXPECT_FALSE(check_card(model).empty());
}

TEST(CardimgReserved, AnUnreadableTableFallsBackOnTheHeaderField) {
    Bytes with_area = worked_example_card();
    put(with_area, 160, {0x02});  // the sub-table loses its link mark
    EXPECT_EQ(read_card(with_area).reserved_size, 16u);
    Bytes without_area = card_of(stage_worked_example, " C:\\SRC /A:1 /D:7");
    // The same link mark as above, 16 bytes lower because this card has no reserved area: 160 - 16
    // = 144.
    put(without_area, 144, {0x02});
    const auto model = read_card(without_area);
    EXPECT_EQ(model.reserved_size, 0u);
    EXPECT_EQ(model.reserved_from, ReservedFrom::HEADER_FIELD);
}

// One corruption of a sound image and the fault it must bring.
struct Corruption {
    const char* name;
    bool nested;  // the nested image, else the worked example
    std::function<void(Bytes&)> corrupt;
    const char* kind;
    // Where the fault is reported, which is the start of the damaged field or slot and not always
    // the byte changed. LinkParentHighBits writes byte 163, but the parent field starts at 161.
    std::uint32_t at;
};

void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }

class CorruptImage : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptImage, NamesTheFault) {
    const Corruption& c = GetParam();
    Bytes image = c.nested ? nested_card() : worked_example_card();
    c.corrupt(image);
    const auto model = read_card(image);
    const Faults faults = check_card(model);
    // Only the named fault is required; the corruption may bring others with it.
    EXPECT_TRUE(has_fault(faults, c.kind, c.at)) << all_lines(faults);
    // Listing what could be read stays within the image.
    EXPECT_FALSE(cardimg::list_text(model).empty());
    // dump() throws on strings that are not valid UTF-8, so this also shows that the names read
    // from a damaged card can still be written as JSON.
    EXPECT_FALSE(cardimg::list_json(model).dump().empty());
}

// Offsets in the worked example: the header is at 16 and the root table at 48, with A.TXT at 48, B
// at 80, the subdirectory at 112 and the terminator at 144. The sub-table has its link at 160,
// C.DAT at 192 and its terminator at 224; data starts at 240. Within a 32-byte entry the name is
// at 0, the extension at 8, the attribute at 11, the stamp at 12, the offset at 18, the size at 22
// and reserved bytes from 26. So 130 is the subdirectory's offset field: 112 + 18.
INSTANTIATE_TEST_SUITE_P(
    Cardimg, CorruptImage,
    ::testing::Values(
        Corruption{"DataStartNotTableEnd", false, [](Bytes& b) { put_le16(b, 34, 256); }, "data-start", 34},
        Corruption{"ImageEndShort", false, [](Bytes& b) { put_le32(b, 36, 70344); }, "image-end", 36},
        Corruption{"RootTerminatorNotZero", false, [](Bytes& b) { put(b, 150, {0x01}); }, "terminator", 144},
        Corruption{"SubTableTerminatorNotZero", false, [](Bytes& b) { put(b, 239, {0x20}); }, "terminator", 224},
        Corruption{"LinkMarkMissing", false, [](Bytes& b) { put(b, 160, {0x02}); }, "link-missing", 160},
        Corruption{"LinkParentWrong", false, [](Bytes& b) { put(b, 161, {0x50}); }, "link-parent", 161},
        Corruption{"LinkParentHighBits", false, [](Bytes& b) { put(b, 163, {0x01}); }, "link-parent", 161},
        Corruption{"LinkReservedNotZero", false, [](Bytes& b) { put(b, 191, {0x01}); }, "link-reserved", 165},
        Corruption{"LinkInsteadOfEntry", false, [](Bytes& b) { put(b, 192, {0x01}); }, "link-misplaced", 192},
        Corruption{"SubTableOffsetWrong", false, [](Bytes& b) { put(b, 130, {0xB0}); }, "subdir-offset", 130},
        Corruption{"SubTableOffsetHighBits", false, [](Bytes& b) { put(b, 132, {0x01}); }, "subdir-offset", 130},
        Corruption{"SubTableSizeWrong", false, [](Bytes& b) { put(b, 134, {0x40}); }, "subdir-size", 134},
        Corruption{"SubTableSizeHighBits", false, [](Bytes& b) { put(b, 136, {0x01}); }, "subdir-size", 134},
        Corruption{"FirstFileNotAtDataStart", false, [](Bytes& b) { put_le32(b, 66, 241); }, "file-offset", 66},
        // B one byte longer: C.DAT no longer follows it.
        Corruption{"GapBetweenFiles", false, [](Bytes& b) { put(b, 102, {0x06}); }, "file-offset", 210},
        // Walk order: C.DAT lies behind B, not in front of A.TXT.
        Corruption{"FilesOutOfWalkOrder", false,
                   [](Bytes& b) {
                       put_le32(b, 66, 70005);
                       put_le32(b, 98, 70105);
                       put_le32(b, 210, 240);
                   },
                   "file-offset", 66},
        Corruption{"FileBeyondTheImage", false, [](Bytes& b) { put(b, 216, {0x02}); }, "file-beyond-end", 214},
        Corruption{"NameNotLeftAligned", false, [](Bytes& b) { put_text(b, 48, " A"); }, "name", 48},
        Corruption{"NameWithBlankInside", false, [](Bytes& b) { put_text(b, 49, " X"); }, "name", 48},
        Corruption{"NameLowerCase", false, [](Bytes& b) { put_text(b, 48, "a"); }, "name", 48},
        Corruption{"NameWithDot", false, [](Bytes& b) { put_text(b, 49, "."); }, "name", 48},
        Corruption{"NameWithSlash", false, [](Bytes& b) { put_text(b, 49, "/"); }, "name", 48},
        Corruption{"NameWithControlByte", false, [](Bytes& b) { put(b, 49, {0x07}); }, "name", 48},
        Corruption{"NameWithNul", false, [](Bytes& b) { put(b, 49, {0x00}); }, "name", 48},
        Corruption{"ExtNotLeftAligned", false, [](Bytes& b) { put_text(b, 56, " TX"); }, "name", 48},
        Corruption{"ExtWithBackslash", false, [](Bytes& b) { put_text(b, 58, "\\"); }, "name", 48},
        Corruption{"DuplicateName", false, [](Bytes& b) { put_text(b, 80, "A       TXT"); }, "duplicate-name", 80},
        Corruption{"VolumeLabelBit", false, [](Bytes& b) { put(b, 59, {0x28}); }, "attribute", 59},
        Corruption{"HighAttributeBit", false, [](Bytes& b) { put(b, 91, {0xA0}); }, "attribute", 91},
        Corruption{"SecondsNotBcd", false, [](Bytes& b) { put(b, 60, {0x5A}); }, "stamp", 60},
        Corruption{"SecondsOdd", false, [](Bytes& b) { put(b, 60, {0x59}); }, "stamp", 60},
        Corruption{"SecondsAbove62", false, [](Bytes& b) { put(b, 60, {0x64}); }, "stamp", 60},
        Corruption{"MinutesAbove63", false, [](Bytes& b) { put(b, 61, {0x64}); }, "stamp", 61},
        Corruption{"HoursAbove31", false, [](Bytes& b) { put(b, 62, {0x32}); }, "stamp", 62},
        Corruption{"DayAbove31", false, [](Bytes& b) { put(b, 63, {0x32}); }, "stamp", 63},
        Corruption{"MonthAbove15", false, [](Bytes& b) { put(b, 64, {0x16}); }, "stamp", 64},
        Corruption{"YearAbove127", false, [](Bytes& b) { put(b, 65, {0xC8}); }, "stamp", 65},
        Corruption{"YearHighNibbleD", false, [](Bytes& b) { put(b, 65, {0xD0}); }, "stamp", 65},
        Corruption{"EntryReservedNotZero", false, [](Bytes& b) { put(b, 79, {0x01}); }, "entry-reserved", 74},
        // A.TXT made an empty subdirectory: the file B now follows a subdirectory.
        Corruption{"FileAfterSubdirectory", false,
                   [](Bytes& b) {
                       // Attribute, offset and size have to change together: 0x10 marks a
                       // directory, 160 is where the tables behind the root begin, and size 0 says
                       // that it has no sub-table of its own.
                       put(b, 59, {0x10});
                       put_le32(b, 66, 160);
                       put_le32(b, 70, 0);
                   },
                   "entry-order", 80},
        Corruption{"HeaderSignatureWrong", false, [](Bytes& b) { put(b, 16, {0x5A}); }, "header-signature", 16},
        Corruption{"HeaderCardParameterWithoutSignature", false, [](Bytes& b) { put(b, 28, {0x01}); },
                   "header-bytes", 28},
        // A whole header whose card parameters leave no reserved area.
        Corruption{"ReservedAreaAgainstCardParameters", false,
                   [](Bytes& b) {
                       // The signature byte makes this a whole header; without it, as the case
                       // above shows, a card parameter that is set is a fault in itself.
                       put(b, 16, {0xA5});
                       // Attribute capacity 7 with attribute type 1 matches the switches /A:1
                       // /D:7, under which the program leaves no reserved area, yet this image has
                       // one of 16 bytes.
                       put(b, 31, {0x07, 0x00, 0x01});
                       put(b, 40, {0x01, 0x00, 0x00, 0x00, 0x01});
                   },
                   "reserved-size", 31},
        Corruption{"CommonPageSizeNotOne", false,
                   [](Bytes& b) {
                       // Bytes 16 and 33 are set as in the sound whole header tested further down,
                       // but byte 40 holds 2 where that one holds 1.
                       put(b, 16, {0xA5});
                       put(b, 33, {0xFF});
                       put(b, 40, {0x02});
                   },
                   "header-bytes", 40},
        Corruption{"BytesBehindImageEnd", false, [](Bytes& b) { b.push_back(0); }, "trailing-bytes", 70345},
        // Nested image: D2 at 224 and E at 112 are empty subdirectories.
        Corruption{"EmptySubdirectoryOffsetWrong", true, [](Bytes& b) { put_le32(b, 242, 305); },
                   "empty-dir-offset", 242},
        Corruption{"LastEmptySubdirectoryOffsetWrong", true, [](Bytes& b) { put_le32(b, 130, 304); },
                   "empty-dir-offset", 130},
        Corruption{"EmptySubdirectorySizeHighBits", true, [](Bytes& b) { put(b, 248, {0x01}); }, "subdir-size",
                   246},
        // F3 made a subdirectory entry: a non-empty one standing where its
        // directory's sub-table ends.
        Corruption{"SubTableRunsPastTheTable", true, [](Bytes& b) { put(b, 347, {0x10}); }, "link-missing", 384}),
    [](const ::testing::TestParamInfo<Corruption>& param) { return std::string(param.param.name); });

TEST(CardimgCheck, AReadingThatStopsNamesOnlyWhereItStopped) {
    Bytes image = nested_card();
    put(image, 160, {0x00});  // D1's sub-table loses its link mark; E behind it is never reached
    const Faults faults = check_card(read_card(image));
    // The count matters here as well as the kind: the entries that were never reached must not
    // bring faults of their own.
    ASSERT_EQ(faults.size(), 1u) << all_lines(faults);
    EXPECT_TRUE(has_fault(faults, "link-missing", 160));
}

// Stamp values the encoding can produce are accepted, however odd.
struct OddStamp {
    const char* name;
    std::size_t at;
    std::uint8_t byte;
};

void PrintTo(const OddStamp& c, std::ostream* os) { *os << c.name; }

class OddButValidStamp : public ::testing::TestWithParam<OddStamp> {};

TEST_P(OddButValidStamp, IsNoFault) {
    Bytes image = worked_example_card();
    put(image, GetParam().at, {GetParam().byte});
    const Faults faults = check_card(read_card(image));
    EXPECT_TRUE(faults.empty()) << all_lines(faults);
}

// The stamp bytes are BCD forms of packed DOS date and time fields, so the limits are those of the
// bit fields: 5 bits of two-second steps reach 62, 6 bits of minutes 63, 4 bits of month 15. The
// year counts from 1980 in 7 bits, and its high digit may pass 9: 0xC7 is 12 * 10 + 7 = 127, the
// year 2107, while 0xC8 would be 128 and is a fault.
INSTANTIATE_TEST_SUITE_P(Cardimg, OddButValidStamp,
                         ::testing::Values(OddStamp{"Seconds62", 60, 0x62}, OddStamp{"Minutes63", 61, 0x63},
                                           OddStamp{"Hours31", 62, 0x31}, OddStamp{"Day0", 63, 0x00},
                                           OddStamp{"Month15", 64, 0x15}, OddStamp{"Year2085", 65, 0xA5},
                                           OddStamp{"Year2107", 65, 0xC7}),
                         [](const ::testing::TestParamInfo<OddStamp>& param) { return std::string(param.param.name); });

TEST(CardimgCheck, AWholeHeaderWithItsCardParametersIsSound) {
    Bytes image = worked_example_card();
    // With the signature present the card parameters are checked too, and these agree with the 16
    // reserved bytes in front of the header.
    put(image, 16, {0xA5});
    put(image, 33, {0xFF});  // no /A: attribute type not given
    put(image, 40, {0x01, 0x00, 0x00, 0x00, 0x01});
    const Faults faults = check_card(read_card(image));
    EXPECT_TRUE(faults.empty()) << all_lines(faults);
}

// Hand-made images for what the program never writes.
Bytes header_only(std::uint16_t data_start, std::size_t size) {
    Bytes image(size, 0);
    put_le16(image, 34, data_start);
    put_le32(image, 36, static_cast<std::uint32_t>(size));
    return image;
}

TEST(CardimgCheck, AnEmptyRootTableWrittenAsNothingIsSound) {
    const Bytes image = header_only(48, 48);
    // Data starts at 48, directly behind the header, so there is not even a terminator and the
    // model holds no table.
    const auto model = read_card(image);
    EXPECT_EQ(model.reserved_size, 16u);
    EXPECT_TRUE(model.tables.empty());
    EXPECT_TRUE(check_card(model).empty()) << all_lines(check_card(model));
}

TEST(CardimgCheck, ARootTableOfATerminatorAloneIsAFault) {
    // 48 + 16 = 64: the table is one terminator long, and the fault points at the table's start.
    EXPECT_TRUE(has_fault(check_card(read_card(header_only(64, 64))), "empty-table", 48));
}

TEST(CardimgCheck, ASubTableWithoutEntriesIsAFault) {
    // D at 48 names the sub-table at 96 (link 96, terminator 128), 48 bytes.
    Bytes image = header_only(144, 144);
    put_text(image, 48, "D          ");
    // The attribute 0x10 for a directory, then the stamp: time zero, day 1, month 1, year 0, which
    // is 1 January 1980.
    put(image, 59, {0x10, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00});
    // The root is one entry and a terminator, 48 + 32 + 16 = 96. The size of 48 counts the link
    // entry and the terminator, and ends the sub-table at 144, the end of the image.
    put_le32(image, 66, 96);
    put_le32(image, 70, 48);
    // The link mark, then the start of the parent table, 0x30 = 48.
    put(image, 96, {0x01, 0x30});
    EXPECT_TRUE(has_fault(check_card(read_card(image)), "empty-table", 96));
}

TEST(CardimgCheck, ATableBeyond32768BytesIsAFault) {
    // 1,100 entries of empty files: slot 1,024 would start at 32,816, the
    // end of the area.
    Bytes image = header_only(48 + 1100 * 32 + 16, 48 + 1100 * 32 + 16);
    for (std::size_t i = 0; i < 1100; ++i) {
        put_text(image, 48 + 32 * i, "F          ");
        // Day and month 1, since a zero month would be no real date; offset 15 is the day byte of
        // the stamp. Sizes stay 0.
        put(image, 48 + 32 * i + 15, {0x01, 0x01});
    }
    // 48 + 1,024 * 32 = 32,816. The entries all share one name, which has_fault passes over
    // because it looks for this fault alone.
    EXPECT_TRUE(has_fault(check_card(read_card(image)), "table-too-long", 32816));
}

// A file cut short anywhere is reported, never read past its end.
struct Cut {
    const char* name;
    std::size_t length;
    std::uint32_t at;  // where the truncation fault points
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class TruncatedImage : public ::testing::TestWithParam<Cut> {};

TEST_P(TruncatedImage, IsReportedAsTruncated) {
    Bytes image = worked_example_card();
    image.resize(GetParam().length);
    const auto model = read_card(image);
    const Faults faults = check_card(model);
    EXPECT_TRUE(has_fault(faults, "truncated", GetParam().at)) << all_lines(faults);
    // Even an image of no bytes must give a listing with some text in it.
    EXPECT_FALSE(cardimg::list_text(model).empty());
    EXPECT_FALSE(cardimg::list_json(model).dump().empty());
}

// A cut inside a table slot is reported at the slot's start: 100 bytes end within the entry at 80,
// and 150 within the terminator at 144. Cuts in the reserved area, the header or the file data,
// and those on a slot boundary, are reported at the length itself.
INSTANTIATE_TEST_SUITE_P(Cardimg, TruncatedImage,
                         ::testing::Values(Cut{"Empty", 0, 0}, Cut{"InsideTheReservedArea", 10, 10},
                                           Cut{"InsideTheHeader", 47, 47},
                                           Cut{"BeforeTheFirstSlot", 48, 48},
                                           Cut{"InsideTheRootTable", 100, 80},
                                           Cut{"InsideTheRootTerminator", 150, 144},
                                           Cut{"InsideTheLinkEntry", 170, 160},
                                           Cut{"InsideTheSubTable", 200, 192},
                                           Cut{"AtTheTableEnd", 240, 240},
                                           Cut{"InsideTheLastFile", 70000, 70000},
                                           Cut{"OneByteShort", 70344, 70344}),
                         [](const ::testing::TestParamInfo<Cut>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
