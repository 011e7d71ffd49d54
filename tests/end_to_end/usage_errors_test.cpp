// A command line the tools refuse, in their own words: one line naming what
// is wrong (never CLI11's "The following argument was not expected", "1
// required TEXT missing" or "Could not convert"), the usage line, status 2,
// nothing on stdout, and at once: nothing is run.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace talverin::testing {
namespace {

struct RefusedCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string says;  // the first line of stderr, the program's name and all
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

const std::string EXAMPLES = std::string(TALVERIN_SOURCE_DIR) + "/examples";

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, IsNamedInTheToolsWords) {
    const RefusedCase& c = GetParam();
    ChildOptions options;
    // Before the refusal a card writer on a slot the table does not list
    // was waited for without end.
    options.timeout_seconds = 10;
    const ChildResult result = run_child(built_program(c.program), c.args, options);
    ASSERT_FALSE(result.timed_out) << "still waiting:\n" << result.out << result.err;
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    const std::size_t end = result.err.find('\n');
    EXPECT_EQ(result.err.substr(0, end), c.says);
    EXPECT_EQ(result.err.substr(end + 1, 7 + std::string(c.program).size()), "usage: " + std::string(c.program))
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RefusedCommandLine,
    ::testing::Values(
        // A card writer on a slot the BIOS table does not list.
        RefusedCase{"SimDeviceOnAnUnlistedComSlot", "talverin-sim", {"--device", "com3", "--", EXAMPLES},
                    "talverin-sim: --device com3: COM3 is not in the BIOS table (--com 1,2), so the card writer "
                    "would never be found there; add it: --com 1,2,3"},
        RefusedCase{"SimDeviceOnAnEmptyTable", "talverin-sim", {"--com", "none", "--device", "com1", "--", EXAMPLES},
                    "talverin-sim: --device com1: COM1 is not in the BIOS table (--com none), so the card writer "
                    "would never be found there; add it: --com 1"},
        RefusedCase{"SimDeviceOnAnUnlistedLptSlot", "talverin-sim", {"--lpt", "1,2", "--device", "lpt4", EXAMPLES},
                    "talverin-sim: --device lpt4: LPT4 is not in the BIOS table (--lpt 1,2), so the card writer "
                    "would never be found there; add it: --lpt 1,2,4"},
        RefusedCase{"SimDefaultDeviceOnAnUnlistedSlot", "talverin-sim", {"--lpt", "2", "--", EXAMPLES},
                    "talverin-sim: --device lpt1 (the default): LPT1 is not in the BIOS table (--lpt 2), so the "
                    "card writer would never be found there; add it: --lpt 1,2, or name a listed slot or none "
                    "with --device"},
        // CLI11's refusals, reworded.
        RefusedCase{"SimUnknownOption", "talverin-sim", {"--bogus"}, "talverin-sim: unknown option: --bogus"},
        RefusedCase{"SimValueMissing", "talverin-sim", {"--card"}, "talverin-sim: --card: no FILE given"},
        RefusedCase{"SimSlotListMissing", "talverin-sim", {"--com"}, "talverin-sim: --com: no LIST given"},
        RefusedCase{"SimNotANumber", "talverin-sim", {"--ignore-enq", "abc"},
                    "talverin-sim: --ignore-enq: not a whole number from 0 to 4294967295: abc"},
        RefusedCase{"SimNegativeCount", "talverin-sim", {"--break-after-bytes", "-1"},
                    "talverin-sim: --break-after-bytes: not a whole number: -1"},
        RefusedCase{"SimNegativeReads", "talverin-sim", {"--break-after-reads", "-5"},
                    "talverin-sim: --break-after-reads: not a whole number: -5"},
        RefusedCase{"SimSizeSuffix", "talverin-sim", {"--card-capacity", "64KB"},
                    "talverin-sim: --card-capacity: not a number of bytes, with K, M or G if any: 64KB"},
        RefusedCase{"SimSizeRange", "talverin-sim", {"--card-capacity", "5G"},
                    "talverin-sim: --card-capacity: not from 1 byte to 4G: 5G"},
        RefusedCase{"SimSecondsRange", "talverin-sim", {"--silence-notice", "0"},
                    "talverin-sim: --silence-notice: not a number of seconds from 0.01 to 3600: 0"},
        RefusedCase{"SimLine", "talverin-sim", {"--line", "busy"}, "talverin-sim: --line: not ack or error: busy"},
        RefusedCase{"DeviceValueMissing", "talverin-device", {"--serial"}, "talverin-device: --serial: no TTY given"},
        RefusedCase{"DeviceBothLines", "talverin-device", {"--serial", "/dev/null", "--listen", "unix:/tmp/x"},
                    "talverin-device: --serial and --listen cannot be given together"},
        RefusedCase{"DeviceArgumentTooMany", "talverin-device", {"--listen", "unix:/tmp/x", "extra"},
                    "talverin-device: one argument too many: extra"},
        RefusedCase{"DeviceNegativeStall", "talverin-device", {"--listen", "unix:/tmp/x", "--stall-after-bytes", "-1"},
                    "talverin-device: --stall-after-bytes: not a whole number: -1"},
        RefusedCase{"PortsBothWays", "talverin-ports", {"--watch", "--json"},
                    "talverin-ports: --json and --watch cannot be given together"},
        RefusedCase{"PortsValueMissing", "talverin-ports", {"--lock-dir"}, "talverin-ports: --lock-dir: no DIR given"},
        RefusedCase{"PortsUnknownOptions", "talverin-ports", {"--bogus", "--other"},
                    "talverin-ports: unknown options: --bogus --other"},
        RefusedCase{"PortsArguments", "talverin-ports", {"a", "b"}, "talverin-ports: too many arguments: a b"},
        RefusedCase{"CardimgNoCommand", "cardimg", {},
                    "cardimg: no command given: the commands are list, check, extract, build and diff"},
        RefusedCase{"CardimgOptionBeforeTheCommand", "cardimg", {"--bogus", "list"},
                    "cardimg: unknown option before the command: --bogus; the commands are list, check, extract, "
                    "build and diff"},
        RefusedCase{"CardimgNoImage", "cardimg", {"list"}, "cardimg: no IMAGE given"},
        RefusedCase{"CardimgNoDir", "cardimg", {"diff", "card.img"}, "cardimg: no DIR given"},
        RefusedCase{"CardimgArgumentTooMany", "cardimg", {"check", "a", "b"}, "cardimg: one argument too many: b"},
        RefusedCase{"CardimgReserved", "cardimg", {"list", "--reserved", "5", "card.img"},
                    "cardimg: --reserved: not 16 or 0: 5"},
        RefusedCase{"CardimgSourceMissing", "cardimg", {"list", "card.img", "--source"},
                    "cardimg: --source: no DIR given"},
        RefusedCase{"CardimgBuildHasNoReserved", "cardimg", {"build", "--reserved", "16", "a", "b"},
                    "cardimg: unknown option: --reserved"}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
