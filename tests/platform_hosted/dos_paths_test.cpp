#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/host_dos_tree.h"
#include "platform_hosted/temp_tree.h"
#include "support/scan_run.h"

namespace talverin::testing {
namespace {

// Runs in the tree's directory, as a user would from a shell there.
class InTree : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.dir("proj/My Documents");
        tree_.file("proj/My Documents/report.final.txt", "r");
        tree_.file("proj/readme.md", "m");
        tree_.dir("proj/.git");
        mkfifo(tree_.path("proj/pipe").c_str(), 0644);
        ASSERT_EQ(chdir(tree_.root().c_str()), 0);
        // mkdtemp's name is letters and digits: its own alias, upper-cased.
        std::string name = tree_.root().substr(5);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        prefix_ = "Z:\\TMP\\" + name;
    }
    void TearDown() override { EXPECT_EQ(chdir("/"), 0); }

    TempTree tree_;
    std::string prefix_;
};

TEST_F(InTree, DosFormOfHostPaths) {
    const HostDosTree dos = HostDosTree::linux_root();
    struct Case {
        std::string word;
        std::optional<std::string> form;  // "~" stands for the tree's own DOS path
        std::string names;                // the host path it names, in the tree (if it is)
    };
    const Case cases[] = {
        // relative words below the current directory stay relative
        {"proj/My Documents/report.final.txt", "PROJ\\MYDOCU~1\\REPORT~1.TXT", "proj/My Documents/report.final.txt"},
        {"./proj//My Documents/../.git/", "PROJ\\GIT~1", "proj/.git"},
        {"proj", "PROJ", "proj"},
        // absolute words, and relative ones that climb out, are absolute
        {tree_.path("proj/readme.md"), "~\\PROJ\\README.MD", "proj/readme.md"},
        {"../" + tree_.root().substr(5) + "/proj/readme.md", "PROJ\\README.MD", "proj/readme.md"},
        {"..", "Z:\\TMP", ""},
        {"proj/missing", std::nullopt, ""},
        {"proj/pipe", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::optional<std::string> wanted = c.form;
        if (wanted && wanted->front() == '~') wanted = prefix_ + wanted->substr(1);
        const auto form = dos.dos_form_of_host_path(c.word);
        EXPECT_EQ(form, wanted) << c.word;
        if (form && !c.names.empty()) {
            EXPECT_EQ(dos.host_path_of_dos_path(*form), tree_.path(c.names)) << c.word;
        }
    }
    EXPECT_EQ(dos.dos_form_of_host_path("/"), "Z:\\");
}

TEST_F(InTree, DosPathsToHostPaths) {
    const HostDosTree dos = HostDosTree::linux_root();
    struct Case {
        std::string dos_path;
        std::optional<std::string> host;  // relative to the tree
    };
    const Case cases[] = {
        {prefix_ + "\\PROJ\\MYDOCU~1\\REPORT~1.TXT", "proj/My Documents/report.final.txt"},
        {"proj\\mydocu~1\\report~1.txt", "proj/My Documents/report.final.txt"},
        {"PROJ/README.MD", "proj/readme.md"},
        {"Z:PROJ\\.\\GIT~1\\..\\readme.md", "proj/readme.md"},
        {"proj/My Documents", "proj/My Documents"},
        {"PROJ\\PIPE", std::nullopt},
        {"C:\\PROJ", std::nullopt},
        {"Z:\\..", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto host = dos.host_path_of_dos_path(c.dos_path);
        EXPECT_EQ(host, c.host ? std::optional<std::string>(tree_.path(*c.host)) : std::nullopt) << c.dos_path;
    }
}

// A host directory mapped to a drive of the virtual PC, scanned whole: the
// table holds aliases, dotfiles are taken, ".git" and what it holds are not.
TEST(MappedDrive, ScansAHostTree) {
    TempTree tree;
    tree.file("b.txt", "12345");
    tree.file(".profile", "xy");
    tree.dir(".git/objects");
    tree.file(".git/HEAD", "ref");
    tree.dir("Source Files/empty");
    tree.file("Source Files/main.cpp", "int main(){}");
    tree.file("A.TXT", "a");

    VirtualRun run;
    run.pc.disk.map_host_drive('L', tree.root());
    const ScanOutcome outcome = scan_tree(run, "");
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.table, (std::vector<std::string>{
                                 "32 PROFIL~1 22 0 2",
                                 "64 A.TXT 20 0 1",
                                 "96 B.TXT 20 0 5",
                                 "128 SOURCE~1 10 192 112",
                                 "160 end",
                                 "176 link 144",
                                 "208 MAIN.CPP 20 0 12",
                                 "240 EMPTY 10 304 0",
                                 "272 end",
                             }));
    EXPECT_EQ(run.pc.disk.host_path_of_dos_path("\\SOURCE~1\\MAIN.CPP"), tree.path("Source Files/main.cpp"));
}

}  // namespace
}  // namespace talverin::testing
