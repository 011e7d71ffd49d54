// Host bytes as JSON: UTF-8 is decided by RFC 3629's rules, byte for byte,
// and a string that is not UTF-8 keeps its exact bytes in hex beside a
// readable text. Every input and output is written out by hand.

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "text/json_bytes.h"
#include "text/utf8_sequences.h"

namespace talverin::testing {
namespace {

using namespace std::string_literals;

// The three UTF-8 bytes of U+FFFD. As a plain pointer it needs a std::string on the other side of
// a +, hence the s suffixes in the table.
constexpr const char* FFFD = "\xEF\xBF\xBD";

struct BytesCase {
    const char* name;
    // A std::string and not a pointer, so that the NUL case keeps the byte behind its NUL.
    std::string bytes;
    bool utf8;
    std::string replaced;  // with each byte of no well-formed sequence as U+FFFD
    const char* hex;
};

// Names the case in a failure message, where GoogleTest would otherwise print the raw bytes of the
// struct.
void PrintTo(const BytesCase& test, std::ostream* out) { *out << test.name; }

// One mark for each bad byte, not for each bad sequence: a four-byte lead cut after three bytes
// expects three.
std::string fffd(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += FFFD;
    return text;
}

// Several cases sit on either side of a limit: ED 9F BF is U+D7FF and passes, ED A0 80 would be
// U+D800 and fails; F4 8F BF BF is U+10FFFF, F4 90 80 80 would be one more. In "good after bad"
// only E9 is replaced, since C3 cannot continue it and starts a good sequence itself. The literal
// before "A" is split because A is a hex digit and would join the \x82 escape.
const BytesCase BYTES_CASES[] = {
    {"empty", "", true, "", ""},
    {"ascii path", "/dev/ttyS0", true, "/dev/ttyS0", "2f6465762f7474795330"},
    {"two byte e acute", "caf\xC3\xA9", true, "caf\xC3\xA9", "636166c3a9"},
    {"three byte euro sign", "\xE2\x82\xAC", true, "\xE2\x82\xAC", "e282ac"},
    {"four byte emoji", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", "f09f9880"},
    {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", "f48fbfbf"},
    {"below the surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF", "ed9fbf"},
    {"a C1 control is UTF-8", "\xC2\x9B", true, "\xC2\x9B", "c29b"},
    {"NUL", "a\0b"s, true, "a\0b"s, "610062"},
    {"Latin-1 e acute", "/dev/caf\xE9", false, "/dev/caf"s + FFFD, "2f6465762f636166e9"},
    {"overlong slash in two", "\xC0\xAF", false, fffd(2), "c0af"},
    {"overlong C1 lead", "\xC1\xBF", false, fffd(2), "c1bf"},
    {"overlong slash in three", "\xE0\x80\xAF", false, fffd(3), "e080af"},
    {"overlong slash in four", "\xF0\x80\x80\xAF", false, fffd(4), "f08080af"},
    {"lone continuation byte", "a\x80z", false, "a"s + FFFD + "z", "61807a"},
    {"sequence cut at the end", "x\xE2\x82", false, "x"s + fffd(2), "78e282"},
    {"sequence cut by ASCII", "\xE2\x82" "A", false, fffd(2) + "A", "e28241"},
    {"four byte lead cut", "\xF0\x9F\x98", false, fffd(3), "f09f98"},
    {"first surrogate", "\xED\xA0\x80", false, fffd(3), "eda080"},
    {"last surrogate", "\xED\xBF\xBF", false, fffd(3), "edbfbf"},
    {"past U 10FFFF", "\xF4\x90\x80\x80", false, fffd(4), "f4908080"},
    {"bytes F5 to FF", "\xF5\xF8\xFC\xFE\xFF", false, fffd(5), "f5f8fcfeff"},
    {"good after bad", "\xE9\xC3\xA9", false, FFFD + "\xC3\xA9"s, "e9c3a9"},
};

class HostBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(HostBytes, AreUtf8OrKeptInHex) {
    const BytesCase& test = GetParam();
    EXPECT_EQ(is_utf8(test.bytes), test.utf8);
    EXPECT_EQ(replaced_text(test.bytes), test.replaced);
    EXPECT_EQ(hex_text(test.bytes), test.hex);

    nlohmann::json object = nlohmann::json::object();
    put_bytes(object, "device", test.bytes);
    // The text for bad bytes is joined by hand, which works because those cases hold no quote,
    // backslash or control character that JSON would escape. Good bytes go through the library,
    // which escapes the NUL case.
    const std::string expected = test.utf8 ? nlohmann::json{{"device", test.bytes}}.dump()
                                           : "{\"device\":\"" + test.replaced + "\",\"device_hex\":\"" + test.hex + "\"}";
    EXPECT_EQ(object.dump(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostBytes, ::testing::ValuesIn(BYTES_CASES),
                         [](const ::testing::TestParamInfo<BytesCase>& param) {
                             // The case names hold blanks and hyphens, which GoogleTest does not
                             // accept in a test name.
                             return joined_words(param.param.name);
                         });

TEST(HostBytesJson, NoneIsNull) {
    nlohmann::json object = nlohmann::json::object();
    put_bytes_or_null(object, "peer", std::nullopt);
    put_bytes_or_null(object, "link", "unix:/tmp/d\xE9.sock"s);
    // The keys come out sorted, so link precedes peer although it was put in second. The absent
    // value gets null and no peer_hex.
    EXPECT_EQ(object.dump(), "{\"link\":\"unix:/tmp/d\xEF\xBF\xBD.sock\","
                             "\"link_hex\":\"756e69783a2f746d702f64e92e736f636b\",\"peer\":null}");
}

TEST(HostBytesJson, AListHasHexOnlyWhereAnItemIsNotUtf8) {
    nlohmann::json object = nlohmann::json::object();
    put_byte_list(object, "notes", {"stale", "caf\xE9"});
    put_byte_list(object, "sound", {"a", "b"});
    put_byte_list(object, "none", {});
    // notes_hex keeps one place for each item, null where the item is UTF-8, so both lists share
    // their indexes. A list of sound items, or an empty one, gets no hex key.
    EXPECT_EQ(object.dump(), "{\"none\":[],\"notes\":[\"stale\",\"caf\xEF\xBF\xBD\"],\"notes_hex\":[null,\"636166e9\"],"
                             "\"sound\":[\"a\",\"b\"]}");
}

TEST(HostBytesJson, ControlCharactersAreJsonEscapes) {
    nlohmann::json object = nlohmann::json::object();
    put_bytes(object, "value", "a\nb\x1b[2J\t\x7f");
    EXPECT_EQ(json_text(object), "{\n  \"value\": \"a\\nb\\u001b[2J\\t\x7f\"\n}");
}

// A text put in without the helper must not end the program.
TEST(HostBytesJson, TheDumpNeverThrows) {
    // The library stores the bad byte unchecked, and its default dump() would throw on it.
    // json_text must give U+FFFD instead; there is no name_hex, since put_bytes was not used.
    const nlohmann::json raw = {{"name", "caf\xE9"}};
    std::string text;
    ASSERT_NO_THROW(text = json_text(raw));
    EXPECT_EQ(text, "{\n  \"name\": \"caf\xEF\xBF\xBD\"\n}");
}

}  // namespace
}  // namespace talverin::testing
