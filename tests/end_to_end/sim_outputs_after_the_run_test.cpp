// talverin-sim once its run is over: Ctrl-C, SIGTERM or SIGHUP while it
// writes --card, --wire and --report (a second one after the first has
// stopped the run, or a first after the run completed) change nothing:
// every output is whole, as a run without the signal writes it, no hidden
// temporary is left beside them, and the exit status stands. The wire goes
// to a FIFO the test reads only once the signals are sent, which holds the
// simulation in the middle of its outputs for as long as the test likes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform_hosted/temp_tree.h"
#include "support/spawned_child.h"
#include "card_writer_front/sim_output_file.h"

namespace talverin::testing {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct LaterSignal {
    const char* name;
    int signal_number;
    bool stopped_first;  // the run was stopped by the break key before
};

void PrintTo(const LaterSignal& c, std::ostream* os) { *os << c.name; }

class SignalWhileTheOutputsAreWritten : public ::testing::TestWithParam<LaterSignal> {
protected:
    void SetUp() override {
        // A wire of 200,000 bytes, three times what a pipe holds.
        source_.dir("T");
        std::string data(200'000, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
        source_.file("T/BIG.BIN", data);
    }

    std::vector<std::string> args(const std::string& dir, const std::string& wire) const {
        std::vector<std::string> words{"--drive", "C=" + source_.root(), "--card", dir + "/card.img",
                                       "--wire",  wire,                  "--report", dir + "/report.json"};
        if (GetParam().stopped_first) words.insert(words.end(), {"--break-after-bytes", "150000"});
        words.insert(words.end(), {"--", "C:\\T"});
        return words;
    }

    TempTree source_;
};

TEST_P(SignalWhileTheOutputsAreWritten, ChangesNothing) {
    const LaterSignal& c = GetParam();
    TempTree quiet;
    SpawnedChild reference(built_program("talverin-sim"), args(quiet.root(), quiet.path("wire")), {});
    const ChildResult expected = reference.wait();
    ASSERT_TRUE(expected.exited);
    ASSERT_EQ(expected.exit_code, c.stopped_first ? 1 : 0) << expected.err;
    const std::string expected_wire = read_file(quiet.path("wire"));
    ASSERT_EQ(expected_wire.size(), c.stopped_first ? 150'000u : 200'105u);

    TempTree outputs;
    const std::string fifo = outputs.path("wire");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    SpawnedChild sim(built_program("talverin-sim"), args(outputs.root(), fifo), {});
    // A full pipe: the run is over, the card written, the wire half way.
    int waiting = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         waiting < capacity && std::chrono::steady_clock::now() < deadline && sim.running();) {
        ioctl(reader, FIONREAD, &waiting);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(waiting, capacity) << sim.err_so_far();
    for (int sent = 0; sent < 3; ++sent) {
        sim.send(c.signal_number);
        std::this_thread::sleep_for(20ms);
    }
    std::string wire;
    for (;;) {
        char chunk[65536];
        const ssize_t got = read(reader, chunk, sizeof chunk);
        if (got > 0) {
            wire.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0 && !sim.running()) break;
        std::this_thread::sleep_for(1ms);
    }
    close(reader);
    const ChildResult result = sim.wait();

    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_code, expected.exit_code);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(wire.size(), expected_wire.size());
    EXPECT_TRUE(wire == expected_wire);
    EXPECT_EQ(read_file(outputs.path("report.json")), read_file(quiet.path("report.json")));
    EXPECT_TRUE(read_file(outputs.path("card.img")) == read_file(quiet.path("card.img")));
    EXPECT_EQ(names_in(outputs.root()), (std::vector<std::string>{"card.img", "report.json", "wire"}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalWhileTheOutputsAreWritten,
    ::testing::Values(LaterSignal{"SecondInterrupt", SIGINT, true}, LaterSignal{"TerminateAfterTheBreak", SIGTERM, true},
                      LaterSignal{"HangUpAfterTheBreak", SIGHUP, true},
                      LaterSignal{"InterruptAfterACompletedRun", SIGINT, false},
                      LaterSignal{"HangUpAfterACompletedRun", SIGHUP, false}),
    [](const ::testing::TestParamInfo<LaterSignal>& param) { return std::string(param.param.name); });

// A writer killed in the middle of an output (by a file size limit here,
// as SIGKILL would at any moment) leaves no hidden temporary beside it:
// only the output as the run reserved it.
TEST(SimOutputFile, AWriterKilledMidWriteLeavesNoTemporaryBehind) {
    TempTree dir;
    const int unnamed = open(dir.root().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed < 0) GTEST_SKIP() << "this file system has no unnamed files: a kill leaves the temporary";
    close(unnamed);
    const std::string path = dir.path("card.img");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        SimOutputFile card(path);
        const std::array<SimOutputFile*, 1> outputs{&card};
        if (!open_sim_outputs(outputs)) _exit(2);
        rlimit size{};
        getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &size);
        card.write(std::string(65536, 'x'));
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_EQ(names_in(dir.root()), std::vector<std::string>{"card.img"});
}

}  // namespace
}  // namespace talverin::testing
