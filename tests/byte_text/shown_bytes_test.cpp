// Host bytes as terminal text: nothing raw reaches the screen, and what is
// shown reads back to the bytes. The expected texts are written by hand.

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "text/shown_bytes.h"

namespace talverin::testing {
namespace {

using namespace std::string_literals;

struct ShownCase {
    const char* name;
    std::string bytes;
    const char* shown;
};

// Prints the name alone, so a failure message does not dump the struct's raw bytes.
void PrintTo(const ShownCase& test, std::ostream* out) { *out << test.name; }

// A backslash is doubled so that a typed \x41 cannot be confused with an escaped byte. ESC,
// newline, tab and CR have short forms; other escaped bytes, the bell included, are \x and two
// upper-case digits. C2 9B is well-formed UTF-8 but still escaped, byte by byte, because it is a
// control character. Its literal is split since the 2 after it would be read as part of the \x9B
// escape.
const ShownCase SHOWN_CASES[] = {
    {"plain path", "/dev/ttyUSB0", "/dev/ttyUSB0"},
    {"newline", "/dev/a\nb", "/dev/a\\nb"},
    {"clear screen", "\x1b[2J", "\\e[2J"},
    {"tab", "a\tb", "a\\tb"},
    {"carriage return", "a\rb", "a\\rb"},
    {"DEL", "a\x7f", "a\\x7F"},
    {"bell", "\a", "\\x07"},
    {"NUL", "\0"s, "\\x00"},
    {"unit separator", "\x1f", "\\x1F"},
    {"Latin-1 byte", "/dev/caf\xe9", "/dev/caf\\xE9"},
    {"backslash", "C:\\SRC", "C:\\\\SRC"},
    {"a backslash escape typed out", "\\x41\\n", "\\\\x41\\\\n"},
    {"UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"C1 control sequence introducer", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
    {"surrogate in UTF-8 form", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
    {"cut sequence", "\xE2\x82", "\\xE2\\x82"},
};

class ShownBytes : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownBytes, AreEscapedForTheTerminal) {
    const ShownCase& test = GetParam();
    EXPECT_EQ(shown_bytes(test.bytes), test.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShownBytes, ::testing::ValuesIn(SHOWN_CASES),
                         [](const ::testing::TestParamInfo<ShownCase>& param) {
                             // Blanks and hyphens in the case names are not accepted in a
                             // GoogleTest name.
                             return joined_words(param.param.name);
                         });

}  // namespace
}  // namespace talverin::testing
