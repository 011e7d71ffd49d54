// Host trees that cannot be read whole, sent by talverin-sim through the
// same DOS view of the host as the hosted program. A part the user cannot
// read stops the run before any unit, saying which and why; entries that
// hold no data are left out, each named once.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

// The run, as a user without root's power over permissions when the tests
// run as root. The program is copied beside the tree, so that user can
// reach it wherever the build is.
ChildResult run_sim_on(const TempTree& tree, bool as_plain_user) {
    const auto as_user = as_plain_user && geteuid() == 0 ? std::optional(NOBODY) : std::nullopt;
    const std::string sim = tree.path("talverin-sim");
    std::filesystem::copy_file(built_program("talverin-sim"), sim);
    chmod(sim.c_str(), 0755);
    SpawnOptions options;
    options.working_dir = tree.root();
    options.as_user = as_user;
    SpawnedChild child(sim, {"--lpt", "1", "--com", "none", "--device", "lpt1", "--drive", "C=" + tree.path("DATA"), "--",
                             "C:\\SRC"},
                       options);
    return child.wait();
}

struct UnreadableCase {
    const char* what;
    std::function<void(const TempTree&)> stage;
    std::string console_tail;
    std::string notice;  // with HOST for the tree's host directory
};

std::string with_host(std::string text, const std::string& host) {
    for (std::size_t at; (at = text.find("HOST")) != std::string::npos;) text.replace(at, 4, host);
    return text;
}

TEST(UnreadableTree, StopsBeforeAnyUnitAndSaysWhichAndWhy) {
    const UnreadableCase cases[] = {
        {"a subdirectory no one but root may enter",
         [](const TempTree& tree) {
             tree.dir("DATA/SRC/PRIV");
             tree.file("DATA/SRC/PRIV/MINE.TXT", "mine");
             chmod(tree.path("DATA/SRC/PRIV").c_str(), 0000);
         },
         "\a\n\rCannot read directory: C:\\SRC\\PRIV", "talverin: cannot read directory HOST/SRC/PRIV: Permission denied\n"},
        {"a subdirectory that can be listed but not searched",
         [](const TempTree& tree) {
             tree.dir("DATA/SRC/NOSEARCH");
             tree.file("DATA/SRC/NOSEARCH/IN.TXT", "in");
             chmod(tree.path("DATA/SRC/NOSEARCH").c_str(), 0444);
         },
         "\a\n\rCannot read directory: C:\\SRC\\NOSEARCH",
         "talverin: cannot read directory HOST/SRC/NOSEARCH: Permission denied\n"},
        {"the source directory itself", [](const TempTree& tree) { chmod(tree.path("DATA/SRC").c_str(), 0311); },
         "\a\n\rCannot read directory: C:\\SRC", "talverin: cannot read directory HOST/SRC: Permission denied\n"},
        {"a file no one but root may read",
         [](const TempTree& tree) {
             tree.file("DATA/SRC/SECRET.TXT", "secret");
             chmod(tree.path("DATA/SRC/SECRET.TXT").c_str(), 0000);
         },
         UNIT + "\n\rC:\\SRC\\SECRET.TXT" + "OPEN FILE HANDLE ERROR! ERROR NO:5",
         "talverin: HOST/SRC/SECRET.TXT: Permission denied (DOS error 5)\n"},
    };
    for (const UnreadableCase& c : cases) {
        TempTree tree;
        tree.dir("DATA/SRC");
        tree.file("DATA/SRC/A.TXT", "abc");
        c.stage(tree);
        const ChildResult result = run_sim_on(tree, true);
        EXPECT_EQ(result.exit_code, 255) << c.what << "\n" << result.err;
        EXPECT_TRUE(result.out.ends_with(c.console_tail)) << c.what << "\n" << result.out;
        EXPECT_EQ(result.out.find("Transfer Completed!"), std::string::npos) << c.what;
        EXPECT_EQ(result.err, with_host(c.notice, tree.path("DATA"))) << c.what;
    }
}

// A FIFO, a socket and a link to nothing hold no data for the card. The
// scan lists each directory more than once; each is named once all the same.
TEST(UnreadableTree, EntriesWithoutDataAreLeftOutAndNamedOnce) {
    TempTree tree;
    tree.dir("DATA/SRC/SUB");
    tree.file("DATA/SRC/A.TXT", "abc");
    tree.file("DATA/SRC/SUB/B.TXT", "b");
    ASSERT_EQ(mkfifo(tree.path("DATA/SRC/SUB/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", tree.path("DATA/SRC/dead").c_str()), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = tree.path("DATA/SRC/sock");
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    sock_path.copy(address.sun_path, sock_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const ChildResult result = run_sim_on(tree, false);
    close(sock);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with(COMPLETED));
    const std::string host = tree.path("DATA");
    EXPECT_EQ(result.err, "talverin: skipped, not a regular file: " + host + "/SRC/dead\n" +
                              "talverin: skipped, not a regular file: " + host + "/SRC/sock\n" +
                              "talverin: skipped, not a regular file: " + host + "/SRC/SUB/pipe\n");
}

}  // namespace
}  // namespace talverin::testing
