/*
 * Checks the bytes a card image holds before any file data: the 32-byte header, the directory
 * table from position 32 and the placement record. Some tests call the record builders directly on
 * a fresh CardImage, others run a whole scan over a virtual disk and read the table it left. The
 * header ties them together, since its attribute bytes decide the reserved size, which in turn
 * shifts the offsets stored in the table.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "run/program.h"
#include "image/card_image.h"
#include "image/dir_entry.h"
#include "support/scan_run.h"
#include "support/worked_example.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies without a range check: position + count must lie within the block.
Bytes bytes_at(const CardImage& image, std::size_t position, std::size_t count) {
    return Bytes(image.block.begin() + static_cast<std::ptrdiff_t>(position),
                 image.block.begin() + static_cast<std::ptrdiff_t>(position + count));
}

TEST(CardHeader, StartsWithItsInitialValues) {
    const CardImage image;
    const Bytes expected = {
        0xA5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(bytes_at(image, 0, 32), expected);
}

TEST(CardDirTable, WorkedExampleAsBytes) {
    VirtualRun run;
    stage_worked_example(run.pc.disk);
    const ScanOutcome outcome = scan_tree(run, "C:\\SRC");
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(run.program().image.reserved_size, 16);
    // 32 header bytes plus the 192 table bytes compared below; a table of another length stops the
    // test here.
    ASSERT_EQ(outcome.table_end, 224);
    EXPECT_EQ(bytes_at(run.program().image, 32, 192), worked_example_table());
}

// Copies no terminating zero, so it relies on a new SearchMatch having a zero-filled name, and the
// name given must fit that field.
SearchMatch match_named(const char* name) {
    SearchMatch match;
    for (std::size_t i = 0; name[i] != '\0'; ++i) match.name[i] = name[i];
    return match;
}

struct NameCase {
    const char* listed;
    const char* name_and_ext;  // the 11 bytes of the entry
    const char* component;
};

TEST(CardDirEntry, NamesAndTheirComponents) {
    const NameCase cases[] = {
        {"README", "README     ", "\\README"},
        {"ABCDEFGH.TXT", "ABCDEFGHTXT", "\\ABCDEFGH.TXT"},
        {"A.B", "A       B  ", "\\A.B"},
        {"DATA.OLD", "DATA    OLD", "\\DATA.OLD"},
    };
    for (const NameCase& c : cases) {
        CardImage image;
        make_entry(image, match_named(c.listed), 32);
        // Eight name bytes and three extension bytes, each padded with spaces and without the dot,
        // so the comparison takes exactly 11.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.at(32)), 11), c.name_and_ext) << c.listed;
        char component[MAX_COMPONENT_LENGTH];
        // The component is rebuilt from the padded entry: padding goes, a backslash leads, and the
        // dot appears only when there is an extension. The returned length bounds the text.
        const std::uint8_t length = entry_component(image.at(32), component);
        EXPECT_EQ(std::string(component, length), c.component) << c.listed;
    }
}

struct StampCase {
    const char* what;
    std::uint16_t time;
    std::uint16_t date;
    Bytes stored;  // seconds, minutes, hours, day, month, year
};

// DOS stamps count seconds in twos and years from 1980. 0xBF7D is 23:59 with seconds field 29,
// stored as 58. Out-of-range values are kept: field 31 gives 62, and year 105 gives 0xA5, its tens
// digit being 10.
TEST(CardDirEntry, TimeStampsInPackedBcd) {
    const StampCase cases[] = {
        {"1980-01-01 00:00:00", 0x0000, 0x0021, {0x00, 0x00, 0x00, 0x01, 0x01, 0x00}},
        {"2079-12-31 23:59:58", 0xBF7D, 0xC79F, {0x58, 0x59, 0x23, 0x31, 0x12, 0x99}},
        {"seconds field 31", 0x001F, 0x0021, {0x62, 0x00, 0x00, 0x01, 0x01, 0x00}},
        {"2085-01-01", 0x0000, 0xD221, {0x00, 0x00, 0x00, 0x01, 0x01, 0xA5}},
    };
    for (const StampCase& c : cases) {
        CardImage image;
        SearchMatch match = match_named("F");
        match.time = c.time;
        match.date = c.date;
        make_entry(image, match, 32);
        EXPECT_EQ(bytes_at(image, 32 + 0x0C, 6), c.stored) << c.what;
    }
}

struct ReservedCase {
    const char* what;
    std::uint8_t attribute_type;
    std::uint8_t capacity_low;
    std::uint8_t capacity_high;
    std::uint16_t reserved_size;
};

// The area vanishes only when the type is not 0xFF and the capacity is at least 7. Capacity 256
// has a zero low byte, so it proves the high byte counts.
TEST(ReservedArea, FollowsTheAttributeMemory) {
    const ReservedCase cases[] = {
        {"no /A", 0xFF, 0x00, 0x00, 16},
        {"no /A, capacity 7", 0xFF, 0x07, 0x00, 16},
        {"/A, capacity 0", 0x00, 0x00, 0x00, 16},
        {"/A, capacity 6", 0x01, 0x06, 0x00, 16},
        {"/A, capacity 7", 0x01, 0x07, 0x00, 0},
        {"/A, capacity 256", 0x01, 0x00, 0x01, 0},
    };
    for (const ReservedCase& c : cases) {
        CardImage image;
        image.block[0x11] = c.attribute_type;
        image.block[0x0F] = c.capacity_low;
        image.block[0x10] = c.capacity_high;
        EXPECT_EQ(reserved_size_of(image), c.reserved_size) << c.what;
    }
}

// Every stored offset into the table moves with the reserved area.
TEST(ReservedArea, TableOffsetsFollowIt) {
    struct Case {
        const char* what;
        std::uint8_t attribute_type;
        std::uint8_t capacity;
        // Position first, then the record. SUB's table sits at 80, stored as 80 + 16 = 96 with the
        // reserved area and as 80 without; the link back to 32 is likewise 48 or 32. Positions
        // themselves don't move.
        std::vector<std::string> table;
    };
    const Case cases[] = {
        {"no /A", 0xFF, 0, {"32 SUB 10 96 80", "64 end", "80 link 48", "112 F 20 0 1", "144 end"}},
        {"/A, capacity 7", 0x01, 7, {"32 SUB 10 80 80", "64 end", "80 link 32", "112 F 20 0 1", "144 end"}},
    };
    for (const Case& c : cases) {
        VirtualRun run;
        run.pc.disk.drive('C').add_dir("SRC").add_dir("SUB").add_file("F", 1);
        // The header bytes must be set before the scan works out its offsets, hence the callback.
        const ScanOutcome outcome = scan_tree(run, "C:\\SRC", [&](Program& program) {
            program.image.block[0x11] = c.attribute_type;
            program.image.block[0x0F] = c.capacity;
        });
        ASSERT_EQ(outcome.code, 0) << c.what;
        EXPECT_EQ(outcome.table, c.table) << c.what;
    }
}

TEST(PlacementRecord, OffsetThenSizeLittleEndian) {
    std::array<std::uint8_t, 8> record{};
    // 70000 is 0x00011170, so its low byte 0x70 comes first.
    write_placement_record(record.data(), 0x00012345, 70000);
    EXPECT_EQ(record, (std::array<std::uint8_t, 8>{0x45, 0x23, 0x01, 0x00, 0x70, 0x11, 0x01, 0x00}));
}

}  // namespace
}  // namespace talverin::testing
