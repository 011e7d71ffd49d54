// The 8.3 aliases of host names that are not plain ASCII: one "_" per
// character DOS does not allow, counted as Linux's vfat counts them (UTF-16
// units), and one per byte that is no UTF-8. Each case is one directory's
// names in listing order, with the aliases written out by hand.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/dos_alias.h"

namespace talverin::testing {
namespace {

struct AliasCase {
    const char* name;
    std::vector<std::string> host_names;
    std::vector<std::string> aliases;
};

void PrintTo(const AliasCase& c, std::ostream* out) { *out << c.name; }

class NonAsciiAliases : public ::testing::TestWithParam<AliasCase> {};

TEST_P(NonAsciiAliases, OneUnderscorePerCharacter) {
    ShortNameAssigner assigner;
    std::vector<std::string> given;
    for (const std::string& host_name : GetParam().host_names) {
        const std::optional<std::string> alias = assigner.assign(host_name);
        given.push_back(alias ? *alias : "(none)");
    }
    EXPECT_EQ(given, GetParam().aliases);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NonAsciiAliases,
    ::testing::Values(
        // e with acute, U+00E9: two bytes, one character.
        AliasCase{"TwoByteCharacter", {"caf\xc3\xa9.txt"}, {"CAF_~1.TXT"}},
        AliasCase{"TwoInOneName", {"r\xc3\xa9sum\xc3\xa9"}, {"R_SUM_~1"}},
        // The euro sign, U+20AC: three bytes, one character.
        AliasCase{"ThreeByteCharacter", {"\xe2\x82\xac" "100.txt"}, {"_100~1.TXT"}},
        // U+1F600, four bytes: above U+FFFF, two UTF-16 units to vfat, so
        // two "_".
        AliasCase{"FourByteCharacter", {"a\xf0\x9f\x98\x80" "b.txt"}, {"A__B~1.TXT"}},
        // e followed by the combining acute U+0301: two characters, as vfat
        // counts them (it composes nothing).
        AliasCase{"CombiningMark", {"cafe\xcc\x81.txt"}, {"CAFE_~1.TXT"}},
        AliasCase{"TwoCombiningMarks", {"a\xcc\x81\xcc\x88z"}, {"A__Z~1"}},
        // The basis is cut at 6 characters, not 6 bytes: "GR", o and sharp
        // s, "EN", and the rest dropped.
        AliasCase{"BasisCutAtSixCharacters", {"Gr\xc3\xb6\xc3\x9f" "enliste.txt"}, {"GR__EN~1.TXT"}},
        AliasCase{"AllWideBasis", {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}, {"______~1"}},
        // The extension's 3 are characters too.
        AliasCase{"WideExtension", {"notes.t\xc3\xa4xt"}, {"NOTES~1.T_X"}},
        // Ten of one basis: "~10" leaves the basis 5 characters.
        AliasCase{"BasisShrinksForTheTenth",
                  {"k\xc3\xa9yboard 1", "k\xc3\xa9yboard 2", "k\xc3\xa9yboard 3", "k\xc3\xa9yboard 4",
                   "k\xc3\xa9yboard 5", "k\xc3\xa9yboard 6", "k\xc3\xa9yboard 7", "k\xc3\xa9yboard 8",
                   "k\xc3\xa9yboard 9", "k\xc3\xa9yboard 10"},
                  {"K_YBOA~1", "K_YBOA~2", "K_YBOA~3", "K_YBOA~4", "K_YBOA~5", "K_YBOA~6", "K_YBOA~7", "K_YBOA~8",
                   "K_YBOA~9", "K_YBO~10"}},
        // No UTF-8: one "_" per byte. A Latin-1 e acute alone, a sequence
        // cut short, an overlong "/", an encoded surrogate, bytes that
        // start nothing.
        AliasCase{"Latin1Byte", {"caf\xe9.txt"}, {"CAF_~1.TXT"}},
        AliasCase{"CutSequence", {"ab\xe2\x82"}, {"AB__~1"}},
        AliasCase{"CutBeforeTheDot", {"ab\xe2\x82.txt"}, {"AB__~1.TXT"}},
        AliasCase{"Overlong", {"x\xc0\xaf" "y"}, {"X__Y~1"}},
        AliasCase{"EncodedSurrogate", {"\xed\xa0\x80x"}, {"___X~1"}},
        AliasCase{"StrayBytes", {"\xff\xfe\x80"}, {"___~1"}},
        // One of each beside the other: the valid pair is one, the stray
        // byte one more.
        AliasCase{"ValidThenStray", {"\xc3\xa9\xe9" "a"}, {"__A~1"}},
        // Names that differ only in such characters share a basis.
        AliasCase{"CollidingBases", {"caf\xc3\xa9.txt", "caf\xc3\xa8.txt", "caf\xe9.txt"},
                  {"CAF_~1.TXT", "CAF_~2.TXT", "CAF_~3.TXT"}}),
    [](const ::testing::TestParamInfo<AliasCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
