// cardimg build refuses what the program refuses, never writes over what
// it must not, and leaves no file behind when it fails or is stopped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cardimg/round_trip_tree.h"
#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

std::string numbered(const char* format, int n) {
    char name[32];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

struct Refusal {
    const char* name;
    std::function<void(const TempTree& tree)> stage;  // the tree in SRC, what stands in out/
    std::vector<std::string> extra_args;
    int exit_code;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class BuildRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BuildRefusal, WritesNothing) {
    const Refusal& refusal = GetParam();
    TempTree tree;
    tree.dir("SRC");
    tree.dir("out");
    refusal.stage(tree);
    const std::set<std::string> before = names_in(tree.path("out"));
    const std::string old_contents = read_whole(tree.path("out/card.img"));

    std::vector<std::string> args{"build", tree.path("SRC"), tree.path("out/card.img")};
    args.insert(args.end(), refusal.extra_args.begin(), refusal.extra_args.end());
    const ChildResult result = run_child(built_program("cardimg"), args);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, refusal.exit_code) << result.err;
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(names_in(tree.path("out")), before);
    EXPECT_EQ(read_whole(tree.path("out/card.img")), old_contents);
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, BuildRefusal,
    ::testing::Values(
        // 1,024 entries and a terminator need 32,784 bytes of the 32,768.
        Refusal{"TooManyEntries",
                [](const TempTree& tree) {
                    for (int i = 0; i < 1024; ++i) tree.file("SRC/" + numbered("F%04d", i));
                },
                {}, 1,
                "cardimg: Too many entries for the card directory!\ncardimg: the card directory was full after 1023 "
                "entries, in /"},
        Refusal{"PathTooLong",
                [](const TempTree& tree) {
                    std::string dir = "SRC";
                    for (int level = 1; level <= 6; ++level) dir += "/" + numbered("DIR%05d", level);
                    tree.dir(dir);
                    tree.file(dir + "/ABCDEFGH.TXT", "x");
                },
                {}, 1,
                "cardimg: Path too long: \\DIR00001\\DIR00002\\DIR00003\\DIR00004\\DIR00005\\DIR00006\\ABCDEFGH.TXT\n"},
        Refusal{"NoFiles", [](const TempTree&) {}, {}, 1, "cardimg: No files to transfer!\n"},
        Refusal{"ImageTooLargeForTheCapacity",
                [](const TempTree& tree) { tree.file("SRC/BIG.DAT", pattern(2000, 1)); },
                {"/T:1", "/Y:1"}, 1,
                "cardimg: Image too large for the card!\ncardimg: the card image takes 2096 bytes, the card holds "
                "1024\n"},
        Refusal{"AnExistingImage",
                [](const TempTree& tree) {
                    tree.file("SRC/A.TXT", "a");
                    tree.file("out/card.img", "old");
                },
                {}, 1, "card.img: refused: exists (--force replaces it)\n"},
        Refusal{"ASymbolicLinkAtTheImageEvenWithForce",
                [](const TempTree& tree) {
                    tree.file("SRC/A.TXT", "a");
                    tree.file("victim", "keep");
                    ASSERT_EQ(symlink(tree.path("victim").c_str(), tree.path("out/card.img").c_str()), 0);
                },
                {"--force"}, 1, "card.img: refused: a symbolic link is in the way\n"},
        Refusal{"ABadSwitch", [](const TempTree& tree) { tree.file("SRC/A.TXT", "a"); }, {"/X"}, 2,
                "cardimg: INADEQUATE INPUT PARAMETER!\n"},
        Refusal{"APortSwitch", [](const TempTree& tree) { tree.file("SRC/A.TXT", "a"); }, {"/P1"}, 2,
                "cardimg: /C and /P choose the port of a transfer"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(CardimgBuild, ForceReplacesARegularFile) {
    TempTree tree;
    tree.dir("SRC");
    tree.file("SRC/A.TXT", "abc");
    tree.file("card.img", "old");
    const ChildResult result =
        run_child(built_program("cardimg"), {"build", "--force", tree.path("SRC"), tree.path("card.img")});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string image = read_whole(tree.path("card.img"));
    // Reserved area, header, one entry and a terminator, the three bytes.
    ASSERT_EQ(image.size(), 16u + 32 + 32 + 16 + 3);
    EXPECT_EQ(image.substr(image.size() - 3), "abc");
    EXPECT_EQ(names_in(tree.root()), (std::set<std::string>{"SRC", "card.img"}));
}

// cardimg build -v with its stdout on a pipe that holds only a page: it
// stops in a write once the test stops reading, in the middle of the build.
class StalledBuild {
public:
    // What the child starts with besides: signals ignored (as nohup leaves
    // SIGHUP), a limit on the size of the files it writes (ulimit -f).
    struct Setup {
        std::vector<int> ignored;
        std::optional<rlim_t> file_size_limit;
    };

    StalledBuild(const std::vector<std::string>& args, const std::string& err_path, const Setup& setup = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            // Whatever the test runner was started with, every signal at
            // its default but those the case ignores; no core files.
            for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
            for (const int signal_number : setup.ignored) signal(signal_number, SIG_IGN);
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (setup.file_size_limit) {
                const rlimit file_size{*setup.file_size_limit, *setup.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &file_size);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const std::string program = built_program("cardimg");
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~StalledBuild() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            wait_for_end();
        }
        close(out_);
    }
    StalledBuild(const StalledBuild&) = delete;
    StalledBuild& operator=(const StalledBuild&) = delete;

    // The first line, read a byte at a time so that nothing more is taken
    // from the pipe; empty if none comes within the guard's time.
    std::string first_line() {
        std::string line;
        char c = 0;
        while (line.empty() || line.back() != '\n') {
            pollfd ready{out_, POLLIN, 0};
            if (poll(&ready, 1, 30'000) <= 0 || read(out_, &c, 1) != 1) return "";
            line += c;
        }
        return line;
    }
    void send(int signal_number) const { kill(pid_, signal_number); }
    // Reads stdout to its end, then waits for the process.
    int drain_and_wait() {
        char chunk[4096];
        for (;;) {
            pollfd ready{out_, POLLIN, 0};
            if (poll(&ready, 1, 30'000) <= 0) break;
            if (read(out_, chunk, sizeof chunk) <= 0) break;
        }
        return wait_for_end();
    }

private:
    int wait_for_end() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

// A big sparse file first in the walk, then enough files that their lines
// overfill the pipe long before the last is taken.
void make_stalling_tree(const TempTree& tree) {
    tree.dir("SRC");
    tree.dir("out");
    const int big = open(tree.path("SRC/AAAA.BIG").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, 48 << 20), 0);
    close(big);
    for (int i = 1; i <= 300; ++i) tree.file("SRC/" + numbered("F%04d.TXT", i), "x");
}

class InterruptedBuild : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedBuild, LeavesNoFile) {
    TempTree tree;
    make_stalling_tree(tree);
    StalledBuild build({"build", "-v", tree.path("SRC"), tree.path("out/card.img")}, tree.path("err.txt"));
    ASSERT_EQ(build.first_line(), tree.path("SRC/AAAA.BIG") + " -> \\AAAA.BIG\n");
    // The image is being written under its temporary name.
    const std::set<std::string> during = names_in(tree.path("out"));
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during.begin()->rfind(".card.img.cardimg-", 0), 0u) << *during.begin();

    build.send(GetParam());
    const int status = build.drain_and_wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_TRUE(names_in(tree.path("out")).empty());
}

// Every signal whose default ends the process and that may come from
// outside: a user, a service manager, a resource limit, a timer. (The
// faults of cardimg's own instructions are left as they come, SIGKILL and
// SIGSTOP cannot be caught.)
INSTANTIATE_TEST_SUITE_P(Cardimg, InterruptedBuild,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                                           SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                                           SIGSYS, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX),
                         [](const auto& test_info) {
                             const int signal_number = test_info.param;
                             if (signal_number >= SIGRTMIN) return "RTMIN_" + std::to_string(signal_number - SIGRTMIN);
                             return std::string(sigabbrev_np(signal_number));
                         });

// A signal the caller ignores stays ignored: under nohup, SIGHUP does not
// end the build.
TEST(CardimgBuild, AnIgnoredSignalStaysIgnored) {
    TempTree tree;
    make_stalling_tree(tree);
    StalledBuild build({"build", "-v", tree.path("SRC"), tree.path("out/card.img")}, tree.path("err.txt"),
                       {{SIGHUP}, std::nullopt});
    ASSERT_EQ(build.first_line(), tree.path("SRC/AAAA.BIG") + " -> \\AAAA.BIG\n");
    build.send(SIGHUP);
    const int status = build.drain_and_wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_whole(tree.path("err.txt"));
    EXPECT_EQ(names_in(tree.path("out")), (std::set<std::string>{"card.img"}));
}

// ulimit -f below the image's size: the write past it raises SIGXFSZ, or,
// where that is ignored, fails with EFBIG. Either way nothing is left.
TEST(CardimgBuild, AFileSizeLimitBelowTheImageLeavesNoFile) {
    for (const bool ignored : {false, true}) {
        TempTree tree;
        make_stalling_tree(tree);
        StalledBuild build({"build", tree.path("SRC"), tree.path("out/card.img")}, tree.path("err.txt"),
                           {ignored ? std::vector<int>{SIGXFSZ} : std::vector<int>{}, rlim_t{1} << 20});
        const int status = build.drain_and_wait();
        if (ignored) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(read_whole(tree.path("err.txt")), "cardimg: " + tree.path("SRC/AAAA.BIG") + ": cannot copy into " +
                                                            tree.path("out/card.img") + ": File too large\n");
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
        EXPECT_TRUE(names_in(tree.path("out")).empty()) << "SIGXFSZ ignored: " << ignored;
    }
}

TEST(CardimgBuild, AFileThatChangesMidBuildIsRefusedAndLeavesNoFile) {
    TempTree tree;
    make_stalling_tree(tree);
    StalledBuild build({"build", "-v", tree.path("SRC"), tree.path("out/card.img")}, tree.path("err.txt"));
    ASSERT_FALSE(build.first_line().empty());
    // The last file of the walk: its line cannot have been written yet.
    ASSERT_EQ(truncate(tree.path("SRC/F0300.TXT").c_str(), 0), 0);
    const int status = build.drain_and_wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_whole(tree.path("err.txt")),
              "cardimg: " + tree.path("SRC/F0300.TXT") +
                  ": the file changed size after the tree was scanned: the table holds 1 byte, it has 0 bytes\n");
    EXPECT_TRUE(names_in(tree.path("out")).empty());
}

}  // namespace
}  // namespace talverin::testing
