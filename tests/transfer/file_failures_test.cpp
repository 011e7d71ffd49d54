// A file that cannot be opened, measured or read, or that is no longer the
// file the scan saw, ends the run with its report and sends nothing more.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/virtual/virtual_pc.h"
#include "transfer_rig.h"

namespace talverin::testing {
namespace {

constexpr std::uint64_t B_SIZE = 70000;  // one full block, then a read of 4,464

// B.DAT's data unit as far as the device received it.
struct Begun {
    std::uint32_t data_received;
};

struct FailureCase {
    const char* name;
    std::function<void(VirtualNode&)> stage;
    // What follows B.DAT's path line.
    std::string console_tail;
    std::optional<Begun> data_unit;
    std::vector<std::uint16_t> reads;
    // What a user reads beside the one-character error number.
    std::string notice_reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FileFailure, ReportsAndStopsAfterTheUnitsSentSoFar) {
    const FailureCase& c = GetParam();
    VirtualRun run;
    TwoFileTree tree(run, B_SIZE);
    c.stage(tree.b);

    EXPECT_EQ(run.run(), 255);

    EXPECT_EQ(run.console(), BANNER + DETECTING + UNIT + "\n\rC:\\SRC\\A.TXT" + UNIT + UNIT + "\n\rC:\\SRC\\B.DAT" +
                                 c.console_tail);
    // The data start at 128, behind the 16 reserved bytes, the header and a
    // table of two entries and its terminator: A's placement and data, then
    // B's placement at 131 with the size the scan recorded.
    const Bytes sent = join({{0x08, 0, 0, 0, 0x80, 0, 0, 0, 0x03, 0, 0, 0, 0x83, 0x00, 0x17},
                             {0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0x26, 0x01, 0x17},
                             {0x08, 0, 0, 0, 0x83, 0, 0, 0, 0x70, 0x11, 0x01, 0, 0x05, 0x01, 0x17}});
    const Bytes& wire = run.pc.ports.device->wire();
    ASSERT_GE(wire.size(), sent.size());
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(sent.size())), sent);

    const std::vector<ReceivedUnit>& units = run.pc.ports.device->card().units();
    if (c.data_unit) {
        // Its length, then whole blocks only, and neither sum nor terminator.
        EXPECT_EQ(wire.size(), sent.size() + 4 + c.data_unit->data_received);
        ASSERT_EQ(units.size(), 4u);
        EXPECT_EQ(units[3].length, B_SIZE);
        EXPECT_EQ(units[3].data_received, c.data_unit->data_received);
        EXPECT_FALSE(units[3].finished);
    } else {
        EXPECT_EQ(wire.size(), sent.size());
        EXPECT_EQ(units.size(), 3u);
    }
    EXPECT_EQ(run.pc.files.read_counts, c.reads);
    EXPECT_EQ(run.pc.notices.lines(), "talverin: C:\\SRC\\B.DAT: " + c.notice_reason + "\n");
    EXPECT_EQ(run.pc.ports.lpts[0].control(), 0xEC);
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
}

std::function<void(VirtualNode&)> open_fails(DosError code) {
    return [code](VirtualNode& b) { b.open_error = code; };
}

std::function<void(VirtualNode&)> read_fails_at(std::uint64_t offset) {
    return [offset](VirtualNode& b) {
        b.read_error_at = offset;
        b.read_error = DOS_ACCESS_DENIED;
    };
}

std::function<void(VirtualNode&)> measures(std::uint64_t length) {
    return [length](VirtualNode& b) { b.length_when_opened = length; };
}

std::function<void(VirtualNode&)> reads_short_at(std::uint64_t offset) {
    return [offset](VirtualNode& b) { b.short_read_at = offset; };
}

const std::vector<std::uint16_t> A_READ{3};
const std::vector<std::uint16_t> ONE_BLOCK{3, 32768, 32768};
const std::vector<std::uint16_t> BLOCK_AND_REST{3, 32768, 32768, 4464};

INSTANTIATE_TEST_SUITE_P(
    Failures, FileFailure,
    ::testing::Values(
        FailureCase{"missing", open_fails(DOS_FILE_NOT_FOUND), "OPEN FILE HANDLE ERROR! ERROR NO:2", {}, A_READ,
                    "file not found (DOS error 2)"},
        FailureCase{"open_invalid_access", open_fails(DOS_INVALID_ACCESS), "OPEN FILE HANDLE ERROR! ERROR NO:=", {},
                    A_READ, "invalid access (DOS error 12)"},
        FailureCase{"seek_to_end", [](VirtualNode& b) { b.seek_end_error = DOS_INVALID_HANDLE; },
                    "LENGTH OF FILE HANDLE ERROR! ERROR NO:6", {}, A_READ, "invalid handle (DOS error 6)"},
        FailureCase{"seek_back_to_start", [](VirtualNode& b) { b.seek_start_error = 1; },
                    "RETURN TOP OF FILE HANDLE ERROR! ERROR NO:1", {}, A_READ, "invalid function (DOS error 1)"},
        FailureCase{"read_in_first_block", read_fails_at(40000), UNIT + "READ FILE HANDLE ERROR! ERROR NO:5",
                    Begun{0}, ONE_BLOCK, "access denied (DOS error 5)"},
        FailureCase{"read_of_the_rest", read_fails_at(B_SIZE - 1), UNIT + "READ FILE HANDLE ERROR! ERROR NO:5",
                    Begun{65536}, BLOCK_AND_REST, "access denied (DOS error 5)"},
        // The table would place the file at its scanned size: its data unit
        // never begins.
        FailureCase{"grown_since_the_scan", measures(B_SIZE + 1), "LENGTH OF FILE HANDLE ERROR! ERROR NO:;", {},
                    A_READ, "the file changed size after the tree was scanned (DOS error 11)"},
        FailureCase{"shrunk_since_the_scan", measures(B_SIZE - 1), "LENGTH OF FILE HANDLE ERROR! ERROR NO:;", {},
                    A_READ, "the file changed size after the tree was scanned (DOS error 11)"},
        // Shrunk after it was measured: no stale buffer bytes go out.
        FailureCase{"short_read_in_first_block", reads_short_at(50000), UNIT + "READ FILE HANDLE ERROR! ERROR NO:N",
                    Begun{0}, ONE_BLOCK, "the file ended before its measured length (DOS error 30)"},
        FailureCase{"short_read_of_the_rest", reads_short_at(69000), UNIT + "READ FILE HANDLE ERROR! ERROR NO:N",
                    Begun{65536}, BLOCK_AND_REST, "the file ended before its measured length (DOS error 30)"}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
