// Whole card images sent to the emulated card writer: console and wire.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/virtual_run.h"
#include "support/byte_runs.h"
#include "support/console_texts.h"
#include "support/worked_example.h"

namespace talverin::testing {
namespace {

// Runs whole card transfers against the emulated writer and compares console text and wire bytes
// with expectations built by hand. The worked example pins the full wire of one tree on both kinds
// of port, while the walk cases pin each file's offset and size and the closing totals for small
// trees. Each test stages its files on the virtual disk and sets the command tail before it calls
// run, then reads the device's wire and card. A file gives two units, placement then data; the
// table's placement, the table and the totals follow as three more.
void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Every unit is a four-byte little-endian length, that many payload bytes, the payload's byte sum
// in two bytes, low byte first, and one closing byte. In A.TXT's placement F0 + 64 = 0x154,
// written 54 01. The closing byte is 0x17 except in the table's data and the totals, which end in
// 0x04.
Bytes worked_example_wire() {
    Bytes wire;
    // A.TXT: placed at 240, 100 bytes
    append(wire, {0x08, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x54, 0x01, 0x17});
    append(wire, {0x64, 0x00, 0x00, 0x00});
    append(wire, counting(100));
    append(wire, {0x56, 0x13, 0x17});
    // B: placed at 340, 5 bytes
    append(wire, {0x08, 0x00, 0x00, 0x00, 0x54, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x5A, 0x00, 0x17});
    append(wire, {0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x00, 0x17});
    // SUB\C.DAT: placed at 345, 70,000 bytes
    append(wire, {0x08, 0x00, 0x00, 0x00, 0x59, 0x01, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00, 0xDC, 0x00, 0x17});
    append(wire, {0x70, 0x11, 0x01, 0x00});
    append(wire, counting(70000));
    append(wire, {0x1D, 0x77, 0x17});
    // The table: placed at 48, 192 bytes, with the files' offsets filled in
    append(wire, {0x08, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x17});
    Bytes table = worked_example_table();
    const Bytes offsets[] = {{0xF0, 0x00, 0x00, 0x00}, {0x54, 0x01, 0x00, 0x00}, {0x59, 0x01, 0x00, 0x00}};
    // The root table takes three 32-byte entries and 16 closing bytes, 112 in all. SUB's table
    // begins there with its 32-byte link, so C.DAT's entry lies at 112 + 32 = 144.
    const std::size_t entries[] = {0, 32, 144};
    for (int i = 0; i < 3; ++i) std::copy(offsets[i].begin(), offsets[i].end(), table.begin() + entries[i] + 0x12);
    append(wire, {0xC0, 0x00, 0x00, 0x00});
    append(wire, table);
    append(wire, {0xA4, 0x10, 0x04});
    // The totals: data_start 240, image_end 70,345
    append(wire, {0x06, 0x00, 0x00, 0x00, 0xF0, 0x00, 0xC9, 0x12, 0x01, 0x00, 0xCC, 0x01, 0x04});
    return wire;
}

struct LinkCase {
    const char* name;
    PortName device;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class WorkedExample : public ::testing::TestWithParam<LinkCase> {};

TEST_P(WorkedExample, ConsoleAndWireExactly) {
    MachineSetup setup;
    setup.device = GetParam().device;
    VirtualRun run("", setup);
    stage_worked_example(run.pc.disk);
    run.set_tail(" C:\\SRC");
    ASSERT_EQ(run.run(), 0) << run.console();

    // Each path appears between its file's placement unit and its data unit. That makes two units
    // for each of three files and three closing ones, nine in all.
    EXPECT_EQ(run.console(), BANNER + DETECTING + UNIT + "\n\rC:\\SRC\\A.TXT" + UNIT + UNIT + "\n\rC:\\SRC\\B" + UNIT +
                                 UNIT + "\n\rC:\\SRC\\SUB\\C.DAT" + UNIT + UNIT + UNIT + UNIT + COMPLETED);
    const CardWriter& device = *run.pc.ports.device;
    EXPECT_EQ(device.wire(), worked_example_wire());
    EXPECT_TRUE(device.card().complete());
    EXPECT_TRUE(device.violations().empty());
    EXPECT_EQ(run.pc.files.open_now, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothLinks, WorkedExample,
                         ::testing::Values(LinkCase{"parallel", {PortKind::LPT, 0}},
                                           LinkCase{"serial", {PortKind::COM, 0}}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// The placement records and totals of trees that exercise the walk. Every
// unit is announced, so the paths tell which files were sent.
struct WalkCase {
    const char* name;
    void (*stage)(VirtualNode& src);
    // In the order the walk sends them, which need not be the order of staging. The test also
    // takes the number of files to step over on the wire from here.
    std::vector<std::string> paths;
    Bytes placements;  // offset and size of every file's placement record
    Bytes totals;      // data_start and image_end
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, SendsTheFilesInWalkOrder) {
    const WalkCase& c = GetParam();
    VirtualRun run;
    c.stage(run.pc.disk.drive('C').add_dir("SRC"));
    run.set_tail(" C:\\SRC");
    ASSERT_EQ(run.run(), 0) << run.console();
    const CardWriter& device = *run.pc.ports.device;
    // The loop below indexes the wire by lengths read from it, so an unfinished transfer has to
    // end the test here.
    ASSERT_TRUE(device.card().complete());
    EXPECT_TRUE(device.violations().empty());

    std::string expected_console = BANNER + DETECTING;
    // A zero-length file is expected to show both of its units too.
    for (const std::string& path : c.paths) expected_console += UNIT + "\n\r" + path + UNIT;
    expected_console += UNIT + UNIT + UNIT + COMPLETED;
    EXPECT_EQ(run.console(), expected_console);

    // The placement record of every file is the first unit of each pair.
    const Bytes& wire = device.wire();
    Bytes placements;
    std::size_t at = 0;
    for (std::size_t file = 0; file < c.paths.size(); ++file) {
        placements.insert(placements.end(), wire.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          wire.begin() + static_cast<std::ptrdiff_t>(at + 12));
        at += 15;
        // Now at the data unit: its length is needed to find the next file's placement. The 7
        // added below are the length field, the sum and the closing byte, so an empty file still
        // takes 7 bytes.
        const std::size_t length = wire[at] | wire[at + 1] << 8 | wire[at + 2] << 16 | wire[at + 3] << 24;
        at += length + 7;
    }
    EXPECT_EQ(placements, c.placements);
    // The last unit is 13 bytes long; leaving off its sum and closing byte, and its length field
    // in front, gives the six bytes of totals.
    EXPECT_EQ(Bytes(wire.end() - 9, wire.end() - 3), c.totals);
}

// An empty directory has an entry but adds no table of its own: in the second tree 80 + 144 + 80 =
// 304, and 48 + 304 = 352, or 0x160, is data_start. TOP goes before SUB's files although SUB was
// staged first.
INSTANTIATE_TEST_SUITE_P(
    Trees, Walk,
    ::testing::Values(
        WalkCase{"zero_length_file_shares_the_next_offset",
                 [](VirtualNode& src) {
                     src.add_file("EMPTY", 0);
                     src.add_file("ONE", 1);
                 },
                 {"C:\\SRC\\EMPTY", "C:\\SRC\\ONE"},
                 // table 80 bytes: data_start 16 + 32 + 80 = 128
                 {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
                 {0x80, 0x00, 0x81, 0x00, 0x00, 0x00}},
        WalkCase{"empty_subdirectories_first_and_last",
                 [](VirtualNode& src) {
                     VirtualNode& sub = src.add_dir("SUB");
                     sub.add_dir("FIRST");
                     sub.add_dir("MIDDLE").add_file("M", 2);
                     sub.add_dir("LAST");
                     src.add_file("TOP", 3);
                 },
                 {"C:\\SRC\\TOP", "C:\\SRC\\SUB\\MIDDLE\\M"},
                 // root 2 entries + 16, SUB 4 slots + 16, MIDDLE 2 slots + 16: 304 bytes
                 {0x60, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x63, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
                 {0x60, 0x01, 0x65, 0x01, 0x00, 0x00}},
        WalkCase{"no_file_at_all_sends_only_the_closing_units",
                 [](VirtualNode& src) {
                     VirtualNode& only = src.add_dir("ONLY");
                     only.add_dir("E1");
                     only.add_dir("E2");
                 },
                 {},
                 {},
                 // root 1 entry + 16, ONLY 3 slots + 16: 160 bytes
                 {0xD0, 0x00, 0xD0, 0x00, 0x00, 0x00}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace talverin::testing
