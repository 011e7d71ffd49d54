// The built cardimg as a user runs it: commands, exit codes, JSON output.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cardimg/card_fixtures.h"
#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

ChildResult cardimg(const std::vector<std::string>& args) { return run_child(built_program("cardimg"), args); }

TEST(CardimgProgram, ChecksASoundImageQuietly) {
    TempTree tree;
    write_file(tree.path("card.img"), worked_example_card());
    const ChildResult result = cardimg({"check", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
}

TEST(CardimgProgram, PrintsOneLinePerFault) {
    TempTree tree;
    Bytes image = worked_example_card();
    put(image, 60, {0x5A});  // A.TXT's seconds
    put(image, 79, {0x01});  // A.TXT's reserved bytes
    write_file(tree.path("card.img"), image);
    const ChildResult result = cardimg({"check", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "stamp at 60 \\A.TXT: seconds 0x5A is not packed BCD of 0 to 62, even\n"
              "entry-reserved at 74 \\A.TXT: the entry's last six bytes are not zero\n");
}

TEST(CardimgProgram, CheckJsonParses) {
    TempTree tree;
    Bytes image = worked_example_card();
    put(image, 161, {0x50});
    write_file(tree.path("card.img"), image);
    const ChildResult result = cardimg({"check", "--json", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["sound"], false);
    EXPECT_EQ(report["reserved_size"], 16);
    ASSERT_EQ(report["faults"].size(), 1u);
    EXPECT_EQ(report["faults"][0]["kind"], "link-parent");
    EXPECT_EQ(report["faults"][0]["at"], 161);
    EXPECT_EQ(report["faults"][0]["where"], "\\SUB");
}

TEST(CardimgProgram, ListJsonParses) {
    TempTree tree;
    write_file(tree.path("card.img"), nested_card());
    const ChildResult result = cardimg({"list", tree.path("card.img"), "--json"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    const nlohmann::json list = nlohmann::json::parse(result.out);
    EXPECT_EQ(list["entries"][1]["entries"][2]["entries"][0]["path"], "\\D1\\D3\\F3");
}

TEST(CardimgProgram, TheReservedOptionIsTaken) {
    TempTree tree;
    write_file(tree.path("card.img"), worked_example_card());
    const ChildResult result = cardimg({"check", "--json", "--reserved", "0", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["reserved_size"], 0);
    EXPECT_EQ(report["reserved_size_from"], "option");
}

TEST(CardimgProgram, ListOfATruncatedTableShowsWhatItReadAndFails) {
    TempTree tree;
    Bytes image = worked_example_card();
    image.resize(200);
    write_file(tree.path("card.img"), image);
    const ChildResult result = cardimg({"list", tree.path("card.img")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("A.TXT"), std::string::npos);
    EXPECT_NE(result.err.find("truncated at 192"), std::string::npos) << result.err;
}

TEST(CardimgProgram, AMissingImageIsAnError) {
    const ChildResult result = cardimg({"list", "/nonexistent/card.img"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("/nonexistent/card.img"), std::string::npos);
}

TEST(CardimgProgram, HelpNamesTheReservedAreaRule) {
    const ChildResult result = cardimg({"--help"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("--reserved 16 or --reserved 0"), std::string::npos);
}

struct BadUsage {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const BadUsage& c, std::ostream* os) { *os << c.name; }

class CardimgBadUsage : public ::testing::TestWithParam<BadUsage> {};

TEST_P(CardimgBadUsage, IsRefusedWithExitCode2) {
    const ChildResult result = cardimg(GetParam().args);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage: cardimg"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, CardimgBadUsage,
    ::testing::Values(BadUsage{"NoCommand", {}}, BadUsage{"UnknownCommand", {"show", "card.img"}},
                      BadUsage{"NoImage", {"check"}}, BadUsage{"ExtractWithoutDir", {"extract", "card.img"}},
                      BadUsage{"ReservedNeither16Nor0", {"check", "--reserved", "8", "card.img"}},
                      BadUsage{"UnknownOption", {"list", "--tree", "card.img"}},
                      BadUsage{"ForceOnCheck", {"check", "--force", "card.img"}},
                      BadUsage{"ExtraWord", {"list", "card.img", "more"}}),
    [](const ::testing::TestParamInfo<BadUsage>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
