// Every program's --help, and each cardimg command's, as a terminal of 80
// columns shows it: no line wider, and every option still named in the
// option column.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// Runs each program, or one of its subcommands, with --help and checks the text it prints. A case
// supplies the words before --help, the start of the usage line and the names to look for; the
// single test splits the output into lines, measures each in columns and searches all of them for
// each name. The search goes one way only: a name in the output that its case does not list is not
// reported, so a new option needs an entry here to be covered.
struct HelpCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* usage;  // how the usage line begins
    std::vector<std::string> options;  // as the option column begins each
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
    // It goes last so that a subcommand in front of it, as in cardimg list --help, receives it and
    // prints its own help.
    args.push_back("--help");
    const ChildResult result = run_child(built_program(c.program), args);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // The newline put before both texts ties the match to the start of a line and still lets the
    // very first line of the output match.
    EXPECT_NE(("\n" + result.out).find(std::string("\n") + c.usage), std::string::npos) << result.out;

    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const std::string& line : lines) {
        EXPECT_LE(columns_of(line), 80u) << line;
    }
    for (const std::string& option : c.options) {
        bool named = false;
        // One line that matches is enough, and the position among the lines does not matter.
        for (const std::string& line : lines) named = named || names_option(line, option);
        EXPECT_TRUE(named) << option << " is not in the option column of:\n" << result.out;
    }
}

// The usage texts are beginnings only, so what follows them on the line is free to change. A short
// and a long form joined by a comma are given as one name, since names_option accepts nothing but
// a blank behind a name; --help alone would not match a line that starts with -h,--help.
// Subcommands are looked up in the same way as options.
INSTANTIATE_TEST_SUITE_P(
    Programs, HelpText,
    ::testing::Values(
        HelpCase{"Talverin", "talverin", {}, "Usage: talverin [SWITCH]", {"--image", "--help", "--version"}},
        HelpCase{"TalverinSim",
                 "talverin-sim",
                 {},
                 "Usage: talverin-sim [OPTIONS]",
                 {"-h,--help", "--version", "--lpt", "--com", "--device", "--line", "--drive", "--image", "--card", "--wire",
                  "--report", "--card-capacity", "--stall-after-bytes", "--ignore-enq", "--break-after-bytes",
                  "--break-after-reads", "--refuse-memory", "--progress", "--silence-notice"}},
        HelpCase{"TalverinDevice",
                 "talverin-device",
                 {},
                 "Usage: talverin-device [OPTIONS]",
                 {"-h,--help", "--version", "--serial", "--listen", "--card", "--wire", "--report",
                  "--card-capacity", "--stall-after-bytes", "--ignore-enq", "--pace"}},
        HelpCase{"TalverinPorts",
                 "talverin-ports",
                 {},
                 "Usage: talverin-ports [OPTIONS]",
                 {"-h,--help", "--version", "--json", "--watch", "--open", "--sysfs-root", "--proc-root",
                  "--lock-dir"}},
        HelpCase{"Cardimg",
                 "cardimg",
                 {},
                 "Usage: cardimg [OPTIONS] SUBCOMMAND",
                 {"-h,--help", "--version", "list", "check", "extract", "build", "diff"}},
        HelpCase{"CardimgList",
                 "cardimg",
                 {"list"},
                 "Usage: cardimg list [OPTIONS] IMAGE",
                 {"-h,--help", "--json", "--source", "--reserved"}},
        HelpCase{"CardimgCheck",
                 "cardimg",
                 {"check"},
                 "Usage: cardimg check [OPTIONS] IMAGE",
                 {"-h,--help", "--json", "--reserved"}},
        HelpCase{"CardimgExtract",
                 "cardimg",
                 {"extract"},
                 "Usage: cardimg extract [OPTIONS] IMAGE DIR",
                 {"-h,--help", "--force", "--reserved"}},
        HelpCase{"CardimgBuild",
                 "cardimg",
                 {"build"},
                 "Usage: cardimg build [OPTIONS] DIR IMAGE",
                 {"-h,--help", "--force", "-v,--verbose"}},
        HelpCase{"CardimgDiff",
                 "cardimg",
                 {"diff"},
                 "Usage: cardimg diff [OPTIONS] IMAGE DIR",
                 {"-h,--help", "--json", "--all", "--reserved"}}),
    [](const ::testing::TestParamInfo<HelpCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
