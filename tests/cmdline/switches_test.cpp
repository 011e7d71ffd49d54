// The switch parser over command tails, one row per case.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/switches.h"
#include "control/driver.h"
#include "run/exits.h"
#include "run/program.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

// A BIOS table with LPT1 and COM1 only.
class OnePortEach final : public PortTable {
public:
    // Slot numbers start at zero, so slot 0 is COM1 and the others report base 0. The table still
    // accepts /C2 as port_index 1 although slot 1 reads 0 here, while /P2 is refused.
    std::uint16_t com_port_base(unsigned slot) override { return slot == 0 ? 0x3F8 : 0; }
    std::uint16_t lpt_port_base(unsigned slot) override { return slot == 0 ? 0x378 : 0; }
};

// Exit code the test body uses once parse_switches has come back. It has to differ from 255, the
// code of a refusal, or the two outcomes could not be told apart.
constexpr std::uint8_t PARSE_RETURNED = 77;

// Plain copies of what one parse left behind, because the run and its program are gone when
// parse() returns.
struct Parsed {
    std::uint8_t code = 0;
    std::string console;
    // The first 32 bytes of the image block before and after the parse. They must reach past the
    // last field read, the word at 0x1C and 0x1D.
    std::array<std::uint8_t, 32> header_before{}, header{};
    std::string path;
    std::uint8_t flags = 0;
    std::uint16_t port_index = 0, lpt_base = 0;
    std::uint8_t ab_choice = 0;

    // Joins two bytes with the low one first: 00 08 gives 0x0800, which is 2048. The offset may be
    // at most 30, since offset + 1 is read as well.
    std::uint16_t word_at(std::size_t offset) const {
        return static_cast<std::uint16_t>(header[offset] | header[offset + 1] << 8);
    }
};

// Runs the parser alone inside a virtual program, with the text as its command tail. The outcome
// is returned rather than checked here, so accepted and refused tails share this path.
Parsed parse(const std::string& chars) {
    VirtualRun run;
    OnePortEach ports;
    run.port_table_override = &ports;
    run.pc.process.tail = CommandTail::from(chars.data(), chars.size());
    Parsed parsed;
    parsed.code = run.run_body([&](Program& program) {
        // The snapshot has to come before parse_switches, which writes card parameters into this
        // same block.
        std::copy_n(program.image.block.begin(), 32, parsed.header_before.begin());
        parse_switches(program, program.platform.process.command_tail(), switch_descriptor(program));
        end_process(program, PARSE_RETURNED);
    });
    // The state is read after a refusal too, so a test can see what was stored before the parse
    // stopped.
    Program& program = run.program();
    parsed.console = run.console();
    std::copy_n(program.image.block.begin(), 32, parsed.header.begin());
    // The text's extent comes from the stored length, not from a terminator in the buffer.
    parsed.path.assign(program.path_buffer.data(), program.source_path_length);
    parsed.flags = program.link.flags.load();
    parsed.port_index = program.link.port_index;
    parsed.lpt_base = program.link.lpt_base;
    parsed.ab_choice = program.cmdline.ab_choice;
    return parsed;
}

const std::string BAD_PARAMETER = "\n\rINADEQUATE INPUT PARAMETER!";
const std::string BAD_CAPACITY = "\n\rINADEQUATE CAPACITY NUMBER!";
const std::string BAD_PORT = "\a\n\rInadequate port designation!";

// Header offsets of the card parameters.
constexpr std::size_t COMMON_CAPACITY = 0x0C, COMMON_TYPE = 0x0E, ATTRIBUTE_CAPACITY = 0x0F,
                      ATTRIBUTE_TYPE = 0x11, ATTRIBUTE_PAGE_SIZE = 0x1C;

// Only the fields a row names are checked.
struct Expected {
    // Rows name fields with designated initialisers, which must follow the declaration order here.
    // This capacity counts in K: 512 and 512K both store 512, and 2M stores 2048. Only 16 bits are
    // kept, so 64M, which is 65536, stores 0.
    std::optional<std::uint16_t> common_capacity{};
    // Counts single units, unlike the common capacity: 2K stores 2048. An M suffix is refused.
    std::optional<std::uint16_t> attribute_capacity{};
    std::optional<std::uint16_t> attribute_page_size{};
    // One character's distance from '0', at most 15: '?' is 0x3F and gives 15, while '@' would
    // give 16 and is refused.
    std::optional<std::uint8_t> common_type{};
    std::optional<std::uint8_t> attribute_type{};
    // Spaces inside the text are dropped, and text after a later switch replaces the earlier text
    // instead of joining it.
    std::optional<std::string> path{};
    // The last port switch decides: /C1 /P1 leaves LINK_SERIAL clear, /P1 /C1 leaves it set.
    std::optional<std::uint8_t> flags{};
    std::optional<std::uint16_t> port_index{};
    std::optional<std::uint16_t> lpt_base{};
    // 0 for /S:a and 1 for /S:b in either case; a later /S overrides an earlier one.
    std::optional<std::uint8_t> ab_choice{};
};

struct Row {
    const char* tail;
    std::string refused_with;  // empty: accepted
    // Ignored when refused_with is set, so a refused row leaves it empty.
    Expected fields;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace. The
// quotes make leading spaces visible in a failure message.
void PrintTo(const Row& row, std::ostream* os) { *os << '"' << row.tail << '"'; }

template <typename T, typename U>
void expect_field(const char* name, const std::optional<T>& wanted, const U& got) {
    // An empty optional passes silently. EXPECT rather than ASSERT lets one row report several
    // wrong fields.
    if (wanted) {
        EXPECT_EQ(got, *wanted) << name;
    }
}

class SwitchTable : public ::testing::TestWithParam<Row> {};

TEST_P(SwitchTable, StoresFieldsOrRefuses) {
    const Row& row = GetParam();
    const Parsed p = parse(row.tail);
    // A refusal must match the console text exactly, so nothing may be printed before or after the
    // message.
    if (!row.refused_with.empty()) {
        EXPECT_EQ(p.code, 255);
        EXPECT_EQ(p.console, row.refused_with);
        return;
    }
    // Stops the row if the parse was refused, since field mismatches would then only hide the
    // message printed here.
    ASSERT_EQ(p.code, PARSE_RETURNED) << p.console;
    EXPECT_EQ(p.console, "");
    const Expected& e = row.fields;
    expect_field("common_capacity", e.common_capacity, p.word_at(COMMON_CAPACITY));
    expect_field("common_type", e.common_type, p.header[COMMON_TYPE]);
    expect_field("attribute_capacity", e.attribute_capacity, p.word_at(ATTRIBUTE_CAPACITY));
    expect_field("attribute_type", e.attribute_type, p.header[ATTRIBUTE_TYPE]);
    expect_field("attribute_page_size", e.attribute_page_size, p.word_at(ATTRIBUTE_PAGE_SIZE));
    expect_field("path", e.path, p.path);
    expect_field("flags", e.flags, p.flags);
    expect_field("port_index", e.port_index, p.port_index);
    expect_field("lpt_base", e.lpt_base, p.lpt_base);
    expect_field("ab_choice", e.ab_choice, p.ab_choice);
}

// Shorthand for a row that checks the positional text alone.
Expected path(const char* text) {
    Expected e;
    e.path = text;
    return e;
}

// A type switch takes one character, so in /A:12 the 1 is the type and the 2 becomes positional
// text. A number without a suffix must run straight into the next slash or the end: "/Y:512 /A:8"
// is refused, "/Y:512/A:8" is not, and a suffix as in "512K /A:8" allows the space. /Y needs an
// earlier /T, and /D and /Q an earlier /A, but the number is checked first, so /Y:X reports the
// capacity and /Y:1M the parameter.
INSTANTIATE_TEST_SUITE_P(
    Tails, SwitchTable,
    ::testing::Values(
        // digit switches
        Row{" /A:12", "", {.attribute_type = 1, .path = "2"}},
        Row{" /T:?", "", {.common_type = 15}},
        Row{" /T:@", BAD_PARAMETER, {}},
        Row{" /T : 3", "", {.common_type = 3}},
        Row{" /T3", BAD_PARAMETER, {}},
        // number switches, their suffixes and what may follow them
        Row{" /T:1 /Y:512 /A:8", BAD_CAPACITY, {}},
        Row{" /T:1 /Y:512/A:8", "", {.common_capacity = 512, .attribute_type = 8}},
        Row{" /T:1 /Y:512K /A:8", "", {.common_capacity = 512, .attribute_type = 8}},
        Row{" /T:1 /Y:2M", "", {.common_capacity = 2048}},
        Row{" /A:1 /D:2K", "", {.attribute_capacity = 2048}},
        Row{" /A:1 /D:2M", BAD_CAPACITY, {}},
        Row{" /A:1 /D:2m", BAD_CAPACITY, {}},
        Row{" /A:1 /Q:4", "", {.attribute_page_size = 4}},
        Row{" /A:1/D:300/Q:2k", "", {.attribute_capacity = 300, .attribute_page_size = 2048}},
        Row{" /T:1 /Y:64M", "", {.common_capacity = 0}},
        Row{" /T:1 /Y:65537", "", {.common_capacity = 1}},
        Row{" /T:1 /Y:4294967297", "", {.common_capacity = 1}},  // modulo 2^32
        Row{" /T:1 /Y:", BAD_CAPACITY, {}},
        // order rules, after the number check
        Row{" /Y:512/T:1", BAD_PARAMETER, {}},
        Row{" /Y:1M", BAD_PARAMETER, {}},
        Row{" /D:7", BAD_PARAMETER, {}},
        Row{" /Q:7", BAD_PARAMETER, {}},
        Row{" /Y:X", BAD_CAPACITY, {}},
        // /G reads a number, then refuses
        Row{" /G:5", BAD_PARAMETER, {}},
        Row{" /G:2K", BAD_PARAMETER, {}},
        Row{" /G:2M", BAD_CAPACITY, {}},
        // /S
        Row{" /S:b", "", {.ab_choice = 1}},
        Row{" /S:B /S:a", "", {.ab_choice = 0}},
        Row{" /S:c", BAD_PARAMETER, {}},
        // positional text
        Row{" C:\\MY DIR /T:1", "", path("C:\\MYDIR")},
        Row{" OLD /T:1 NEW", "", path("NEW")},
        Row{" C:\\SRC/T:1", "", path("C:\\SRC")},
        Row{" c:\\Src\\Lower", "", path("c:\\Src\\Lower")},
        // ports
        Row{" /c2", "", {.flags = LINK_FORCED | LINK_SERIAL, .port_index = 1}},
        Row{" /C2", "", {.flags = LINK_FORCED | LINK_SERIAL, .port_index = 1}},
        Row{" /C:2", BAD_PORT, {}},
        Row{" /C 2", BAD_PORT, {}},
        Row{" /C5", BAD_PORT, {}},
        Row{" /C", BAD_PORT, {}},
        Row{" /P2", BAD_PORT, {}},
        Row{" /P0", BAD_PORT, {}},
        Row{" /P1", "", {.flags = LINK_FORCED, .lpt_base = 0x378}},
        Row{" /P1 /C1", "", {.flags = LINK_FORCED | LINK_SERIAL, .port_index = 0}},
        Row{" /C1 /P1", "", {.flags = LINK_FORCED, .lpt_base = 0x378}},
        // letters and slashes
        Row{" /", BAD_PARAMETER, {}},
        Row{" SRC /", BAD_PARAMETER, {}},
        Row{" / T:1", BAD_PARAMETER, {}},
        Row{" //T:1", BAD_PARAMETER, {}},
        Row{" /X", BAD_PARAMETER, {}},
        Row{" /t:1 /y:2", "", {.common_capacity = 2, .common_type = 1}}));

TEST(Switches, EmptyTailAndTailOfSpacesChangeNothing) {
    for (const char* tail : {"", "      "}) {
        const Parsed p = parse(tail);
        EXPECT_EQ(p.code, PARSE_RETURNED);
        // Compares the whole 32 bytes, so a stray write outside the named fields shows up too.
        EXPECT_EQ(p.header, p.header_before);
        EXPECT_EQ(p.path, "");
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.console, "");
    }
}

// Switches take effect as they are read and nothing is rolled back: /T:5 stays stored, /X ends the
// parse, and /A:3 is never reached.
TEST(Switches, FirstFailureEndsTheParse) {
    const Parsed p = parse(" /T:5 /X /A:3");
    EXPECT_EQ(p.code, 255);
    EXPECT_EQ(p.header[COMMON_TYPE], 5);
    EXPECT_EQ(p.header[ATTRIBUTE_TYPE], p.header_before[ATTRIBUTE_TYPE]);
}

// The limit is 65 characters, counted after spaces are dropped.
TEST(Switches, PositionalTextLongerThanTheSourcePathIsRefused) {
    const std::string fits(65, 'A');
    EXPECT_EQ(parse(" " + fits).path, fits);
    // 60 + 5 letters around a space make 66 typed characters but only 65 stored, so the text still
    // fits.
    EXPECT_EQ(parse(" " + fits.substr(0, 60) + " " + fits.substr(60) + "/T:1").path, fits);

    const std::string too_long = "C:\\" + std::string(63, 'B');  // 66 characters
    const Parsed p = parse(" " + too_long + " /T:1");
    EXPECT_EQ(p.code, 255);
    // The message repeats the whole refused text, including the character that did not fit.
    EXPECT_EQ(p.console, "\a\n\rPath too long: " + too_long);
}

}  // namespace
}  // namespace talverin::testing
