// Every program's --help, and each cardimg command's, as a terminal of 80
// columns shows it: no line wider, every option still named in the option
// column with the metavar that says what it takes, and none of CLI11's
// own words for a type (TEXT, UINT) or its REQUIRED and Excludes labels.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace talverin::testing {
namespace {

struct HelpCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* usage;  // how the usage line begins
    std::vector<std::string> options;  // as the option column begins each: name, metavar, default
};

void PrintTo(const HelpCase& c, std::ostream* out) { *out << c.name; }

// Terminal columns: a UTF-8 continuation byte takes none.
std::size_t columns_of(const std::string& line) {
    // Counting the bytes that do not have the form 10xxxxxx counts each character once: C3 A9, one
    // accented letter, adds 1 and not 2.
    std::size_t count = 0;
    for (const char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The name has to stand two blanks from the left edge and end at a blank or the end of the line.
// Without the check behind it, --card would be found in the line of --card-capacity. A line
// shorter than the name simply compares unequal, and the size test keeps the index within the
// line.
bool names_option(const std::string& line, const std::string& option) {
    const std::string start = "  " + option;
    return line.compare(0, start.size(), start) == 0 &&
           (line.size() == start.size() || line[start.size()] == ' ');
}

class HelpText : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpText, FitsEightyColumnsAndNamesEveryOption) {
    const HelpCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("--help");
    const ChildResult result = run_child(built_program(c.program), args);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(("\n" + result.out).find(std::string("\n") + c.usage), std::string::npos) << result.out;

    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const std::string& line : lines) {
        EXPECT_LE(columns_of(line), 80u) << line;
    }
    for (const std::string& option : c.options) {
        bool named = false;
        for (const std::string& line : lines) named = named || names_option(line, option);
        EXPECT_TRUE(named) << option << " is not in the option column of:\n" << result.out;
    }
    for (const char* cli11_word : {" TEXT", ":TEXT", " UINT", " INT", " FLOAT", "REQUIRED", "Excludes", "Needs:"}) {
        EXPECT_EQ(result.out.find(cli11_word), std::string::npos) << cli11_word << " in:\n" << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HelpText,
    ::testing::Values(
        HelpCase{"Talverin", "talverin", {}, "Usage: talverin [SWITCH]", {"--image", "--help", "--version"}},
        HelpCase{"TalverinSim",
                 "talverin-sim",
                 {},
                 "Usage: talverin-sim [OPTIONS] [WORD...]",
                 {"WORD ...", "-h,--help", "--version", "--lpt LIST=1", "--com LIST=1,2", "--device PORT=lpt1",
                  "--line ack|error=ack", "--drive L=DIR", "--image IMAGE", "--card FILE", "--wire FILE",
                  "--report FILE", "--card-capacity BYTES=64M", "--stall-after-bytes N", "--ignore-enq N=0",
                  "--break-after-bytes N", "--break-after-reads N", "--refuse-memory", "--progress",
                  "--silence-notice SECONDS"}},
        HelpCase{"TalverinDevice",
                 "talverin-device",
                 {},
                 "Usage: talverin-device [OPTIONS]",
                 {"-h,--help", "--version", "--serial TTY", "--listen ADDRESS", "--card FILE", "--wire FILE",
                  "--report FILE", "--card-capacity BYTES=64M", "--stall-after-bytes N", "--ignore-enq N=0",
                  "--pace"}},
        HelpCase{"TalverinPorts",
                 "talverin-ports",
                 {},
                 "Usage: talverin-ports [OPTIONS]",
                 {"-h,--help", "--version", "--json", "--watch", "--open", "--sysfs-root DIR", "--proc-root DIR",
                  "--lock-dir DIR ..."}},
        HelpCase{"Cardimg",
                 "cardimg",
                 {},
                 "Usage: cardimg [OPTIONS] SUBCOMMAND",
                 {"-h,--help", "--version", "list", "check", "extract", "build", "diff"}},
        HelpCase{"CardimgList",
                 "cardimg",
                 {"list"},
                 "Usage: cardimg list [OPTIONS] IMAGE",
                 {"IMAGE", "-h,--help", "--json", "--source DIR", "--reserved 16|0"}},
        HelpCase{"CardimgCheck",
                 "cardimg",
                 {"check"},
                 "Usage: cardimg check [OPTIONS] IMAGE",
                 {"IMAGE", "-h,--help", "--json", "--reserved 16|0"}},
        HelpCase{"CardimgExtract",
                 "cardimg",
                 {"extract"},
                 "Usage: cardimg extract [OPTIONS] IMAGE DIR",
                 {"IMAGE", "DIR", "-h,--help", "--force", "--reserved 16|0"}},
        HelpCase{"CardimgBuild",
                 "cardimg",
                 {"build"},
                 "Usage: cardimg build [OPTIONS] DIR IMAGE [SWITCH...]",
                 {"DIR", "IMAGE", "SWITCH ...", "-h,--help", "--force", "-v,--verbose"}},
        HelpCase{"CardimgDiff",
                 "cardimg",
                 {"diff"},
                 "Usage: cardimg diff [OPTIONS] IMAGE DIR",
                 {"IMAGE", "DIR", "-h,--help", "--json", "--all", "--reserved 16|0"}}),
    [](const ::testing::TestParamInfo<HelpCase>& param) { return std::string(param.param.name); });

// The reserved area's note stands under the commands that take --reserved,
// and not under build, whose card parameters come from its switches.
TEST(CardimgHelp, TheReservedAreaNoteOnlyWhereReservedIsTaken) {
    for (const char* command : {"list", "check", "extract", "diff"}) {
        const ChildResult result = run_child(built_program("cardimg"), {command, "--help"});
        EXPECT_NE(result.out.find("\nReserved area: the 16 or 0 bytes"), std::string::npos) << command;
        EXPECT_NE(result.out.find("  --reserved 16|0 "), std::string::npos) << command;
    }
    const ChildResult build = run_child(built_program("cardimg"), {"build", "--help"});
    EXPECT_EQ(build.exit_code, 0);
    EXPECT_EQ(build.out.find("eserved"), std::string::npos) << build.out;
    EXPECT_NE(build.out.find("\nExit status: 0 done"), std::string::npos) << build.out;
}

}  // namespace
}  // namespace talverin::testing
