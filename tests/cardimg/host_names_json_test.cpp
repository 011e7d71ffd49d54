// cardimg's JSON of a tree whose host names are not UTF-8 (a Latin-1 name
// from an old disk): the JSON is whole and valid, each such name has its
// exact bytes in hex beside it, and the exit status is the comparison's,
// never a failure to write the JSON read as "the card differs".

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform_hosted/temp_tree.h"
#include "support/case_name.h"
#include "support/from_hex.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// SRC holds "caf\xe9.txt", "r\xe9sum\xe9/a.txt" and "plain.txt"; card.img
// is its card.
struct Latin1Tree {
    Latin1Tree() {
        tree.dir("SRC/r\xe9sum\xe9");
        tree.file("SRC/caf\xe9.txt", "coffee");
        tree.file("SRC/r\xe9sum\xe9/a.txt", "a");
        tree.file("SRC/plain.txt", "plain");
        built = run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("card.img")});
    }
    TempTree tree;
    ChildResult built;
};

struct OutputCase {
    const char* name;
    std::vector<std::string> args;  // @IMG@ and @SRC@ stand for the card and its tree
    bool change_a_file;             // caf\xe9.txt is rewritten first
    bool into_dev_full;             // stdout is /dev/full
    int exit_code;
    bool json;  // stdout is JSON
};

void PrintTo(const OutputCase& test, std::ostream* out) { *out << test.name; }

const OutputCase OUTPUT_CASES[] = {
    {"diff json of the exact card", {"diff", "--json", "@IMG@", "@SRC@"}, false, false, 0, true},
    {"diff json all", {"diff", "--json", "--all", "@IMG@", "@SRC@"}, false, false, 0, true},
    {"diff json of a changed file", {"diff", "--json", "@IMG@", "@SRC@"}, true, false, 1, true},
    {"diff text of the exact card", {"diff", "--all", "@IMG@", "@SRC@"}, false, false, 0, false},
    {"list json with its source", {"list", "--json", "--source", "@SRC@", "@IMG@"}, false, false, 0, true},
    // Output that was not written is no result: diff says it made no
    // comparison, list that it failed; neither says the card differs or is fine.
    {"diff json into a full disk", {"diff", "--json", "@IMG@", "@SRC@"}, false, true, 2, false},
    {"diff text into a full disk", {"diff", "@IMG@", "@SRC@"}, false, true, 2, false},
    {"list json into a full disk", {"list", "--json", "--source", "@SRC@", "@IMG@"}, false, true, 1, false},
};

class Latin1Names : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Latin1Names, GiveTheComparisonsExitAndWholeJson) {
    const OutputCase& test = GetParam();
    const Latin1Tree source;
    ASSERT_EQ(source.built.exit_code, 0) << source.built.err;
    if (test.change_a_file) source.tree.file("SRC/caf\xe9.txt", "tea!!!");
    std::vector<std::string> args;
    for (const std::string& arg : test.args) {
        args.push_back(arg == "@IMG@" ? source.tree.path("card.img") : arg == "@SRC@" ? source.tree.path("SRC") : arg);
    }
    ChildResult result;
    if (test.into_dev_full) {
        args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/full", built_program("cardimg")});
        result = run_child("/bin/sh", args);
    } else {
        result = run_child(built_program("cardimg"), args);
    }
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, test.exit_code) << result.err;
    if (test.into_dev_full) {
        EXPECT_EQ(result.err, "cardimg: the output could not be written\n");
    }
    if (test.json) {
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(nlohmann::json::accept(result.out)) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Latin1Names, ::testing::ValuesIn(OUTPUT_CASES),
                         [](const ::testing::TestParamInfo<OutputCase>& param) {
                             return joined_words(param.param.name);
                         });

TEST(Latin1NamesJson, DiffGivesEachHostPathsBytes) {
    const Latin1Tree source;
    ASSERT_EQ(source.built.exit_code, 0) << source.built.err;
    const ChildResult result =
        run_child(built_program("cardimg"), {"diff", "--json", source.tree.path("card.img"), source.tree.path("SRC")});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const nlohmann::json diff = nlohmann::json::parse(result.out);
    EXPECT_EQ(diff["same"], true);
    std::map<std::string, std::string> host_paths;  // the exact bytes, by the card's path
    for (const nlohmann::json& entry : diff["entries"]) {
        const std::string path = entry["path"];
        if (entry.contains("host_path_hex")) {
            host_paths[path] = from_hex(entry["host_path_hex"]);
        } else {
            host_paths[path] = entry["host_path"];
        }
    }
    EXPECT_EQ(host_paths, (std::map<std::string, std::string>{
                              {"\\CAF_~1.TXT", source.tree.path("SRC/caf\xe9.txt")},
                              {"\\PLAIN.TXT", source.tree.path("SRC/plain.txt")},
                              {"\\R_SUM_~1", source.tree.path("SRC/r\xe9sum\xe9")},
                              {"\\R_SUM_~1\\A.TXT", source.tree.path("SRC/r\xe9sum\xe9/a.txt")},
                          }));
    // The text beside the hex, for reading.
    EXPECT_EQ(diff["entries"][0]["path"], "\\CAF_~1.TXT");
    EXPECT_EQ(diff["entries"][0]["host_path"], source.tree.path("SRC/caf\xEF\xBF\xBD.txt"));
}

// In text, a host name is shown with its bytes that are not UTF-8 as \xHH,
// and nothing in it reaches a terminal as a control character.
TEST(Latin1NamesText, ListAndDiffShowHostNamesEscaped) {
    const Latin1Tree source;
    ASSERT_EQ(source.built.exit_code, 0) << source.built.err;
    const ChildResult list = run_child(built_program("cardimg"),
                                       {"list", "--source", source.tree.path("SRC"), source.tree.path("card.img")});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find("caf\\xE9.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("r\\xE9sum\\xE9"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find('\xe9'), std::string::npos) << list.out;

    const ChildResult diff = run_child(built_program("cardimg"),
                                       {"diff", "--all", source.tree.path("card.img"), source.tree.path("SRC")});
    ASSERT_EQ(diff.exit_code, 0) << diff.err;
    EXPECT_NE(diff.out.find("\\CAF_~1.TXT <- " + source.tree.path("SRC/caf\\xE9.txt")), std::string::npos)
        << diff.out;
    EXPECT_EQ(diff.out.find('\xe9'), std::string::npos) << diff.out;
}

TEST(Latin1NamesJson, ListGivesEachHostNamesBytes) {
    const Latin1Tree source;
    ASSERT_EQ(source.built.exit_code, 0) << source.built.err;
    const ChildResult result = run_child(built_program("cardimg"), {"list", "--json", "--source", source.tree.path("SRC"),
                                                                    source.tree.path("card.img")});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const nlohmann::json entries = nlohmann::json::parse(result.out)["entries"];
    ASSERT_EQ(entries.size(), 3u) << entries;
    EXPECT_EQ(entries[0]["host_name"], "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(entries[0]["host_name_hex"], "636166e92e747874");
    EXPECT_EQ(entries[1]["host_name"], "plain.txt");
    EXPECT_FALSE(entries[1].contains("host_name_hex"));
    EXPECT_EQ(entries[2]["host_name"], "r\xEF\xBF\xBDsum\xEF\xBF\xBD");
    EXPECT_EQ(entries[2]["host_name_hex"], "72e973756de9");
    EXPECT_EQ(entries[2]["entries"][0]["host_name"], "a.txt");
}

}  // namespace
}  // namespace talverin::testing
