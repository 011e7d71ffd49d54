// Signals whose default action ends the process, other than the break
// key's (Ctrl-\, kill -USR1, a timer, a resource limit, a fault) mid-card:
// the program puts its port back, the tty's settings and exclusive flag or
// the serial server's line, and then ends by that very signal, so the shell
// sees it (131 for Ctrl-\, a core where the default dumps one). Under a
// sanitizer, whose runtime handles SIGSEGV, SIGBUS and SIGFPE, the port is
// put back before the runtime's report ends the program.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform_hosted/temp_tree.h"
#include "support/examples_break.h"
#include "support/fake_com_port_server.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

struct FatalCase {
    const char* name;
    int signal;  // 0: SIGRTMIN, -1: SIGRTMAX (known at run time only)
    bool dumps_core;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

int number_of(const FatalCase& c) {
    if (c.signal == 0) return SIGRTMIN;
    if (c.signal == -1) return SIGRTMAX;
    return c.signal;
}

// A sanitizer's runtime takes these over: it reports and exits.
bool sanitizer_handles(int signal_number) {
    return SANITIZED && (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE);
}

// Where the core goes is the system's to say; only a plain file name is
// looked for.
bool cores_are_files() {
    std::ifstream in("/proc/sys/kernel/core_pattern");
    const std::string pattern((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !pattern.empty() && pattern[0] != '|';
}

void expect_ended_by(const ChildResult& result, const FatalCase& c) {
    const int signal_number = number_of(c);
    if (sanitizer_handles(signal_number)) {
        EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
        EXPECT_NE(result.exit_code, 0);
        EXPECT_NE(result.err.find("AddressSanitizer"), std::string::npos) << result.err;
        return;
    }
    EXPECT_FALSE(result.exited) << "exited with " << result.exit_code << "\n" << result.err;
    EXPECT_EQ(result.signal, signal_number);
    // A sanitizer's runtime turns core dumps off.
    if (!SANITIZED && cores_are_files()) {
        EXPECT_EQ(result.core_dumped, c.dumps_core);
    }
}

class FatalSignalMidCard : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalSignalMidCard, PutsTheTtyBackThenEndsByTheSignal) {
    const FatalCase& c = GetParam();
    PtyPair pty;
    const termios original = pty.make_cooked(B2400);
    // Held open so the tty, and its exclusive flag, outlive the child.
    const int watcher = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // A core, if one is made, lands here and goes with it.
    TempTree scratch;
    std::filesystem::create_directory_symlink(std::string(TALVERIN_SOURCE_DIR) + "/examples", scratch.path("examples"));
    ChildResult result;
    {
        PtyCardWriter writer(pty);
        SpawnOptions options;
        options.env = {{"TALVERIN_COM1", pty.slave_path()}};
        options.working_dir = scratch.root();
        options.core_limit = RLIM_INFINITY;
        SpawnedChild child(built_program("talverin-on-pty"), {"examples"}, options);
        ASSERT_TRUE(writer.wait_until_taken(INSIDE_FILLER_UNIT, 30s)) << child.err_so_far();
        EXPECT_TRUE(child.running());
        child.send(number_of(c));
        result = child.wait(10s);
        EXPECT_FALSE(result.timed_out);
        // The card (3,524 bytes on the wire) stopped where the signal came.
        EXPECT_LT(writer.settled_wire().size(), std::size_t{3'524});
    }
    const termios after = pty.settings();
    int exclusive = -1;
    ioctl(watcher, TIOCGEXCL, &exclusive);
    close(watcher);

    expect_ended_by(result, c);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    EXPECT_EQ(after.c_cflag, original.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), speed_t{B2400});
    EXPECT_EQ(exclusive, 0) << "the tty was left exclusive";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignalMidCard,
    ::testing::Values(FatalCase{"Quit", SIGQUIT, true}, FatalCase{"User1", SIGUSR1, false},
                      FatalCase{"User2", SIGUSR2, false}, FatalCase{"Alarm", SIGALRM, false},
                      FatalCase{"CpuTimeLimit", SIGXCPU, true}, FatalCase{"FileSizeLimit", SIGXFSZ, true},
                      FatalCase{"VirtualAlarm", SIGVTALRM, false}, FatalCase{"Profiling", SIGPROF, false},
                      FatalCase{"Poll", SIGPOLL, false}, FatalCase{"PowerFailure", SIGPWR, false},
                      FatalCase{"StackFault", SIGSTKFLT, false}, FatalCase{"BadSystemCall", SIGSYS, true},
                      FatalCase{"Trap", SIGTRAP, true}, FatalCase{"Abort", SIGABRT, true},
                      FatalCase{"SegmentationFault", SIGSEGV, true}, FatalCase{"BusError", SIGBUS, true},
                      FatalCase{"FloatingPointError", SIGFPE, true}, FatalCase{"IllegalInstruction", SIGILL, true},
                      FatalCase{"FirstRealTime", 0, false}, FatalCase{"LastRealTime", -1, false}),
    [](const ::testing::TestParamInfo<FatalCase>& param) { return std::string(param.param.name); });

// As the opening found it (FakeComPortServer::found()).
void expect_server_put_back(FakeComPortServer& server) {
    ASSERT_TRUE(server.wait_for_close(5s));
    EXPECT_EQ(server.settings(), FakeComPortServer::found());
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
}

class FatalSignalMidCardOnARemotePort : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalSignalMidCardOnARemotePort, PutsTheServersLineBackThenEndsByTheSignal) {
    const FatalCase& c = GetParam();
    // Slow enough each way that the card is still going when the signal comes.
    FakeComPortServer server(FakeComPortServer::Mode::SERVES, std::nullopt, 2ms);
    TempTree scratch;
    std::filesystem::create_directory_symlink(std::string(TALVERIN_SOURCE_DIR) + "/examples", scratch.path("examples"));
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", server.url()}};
    options.working_dir = scratch.root();
    options.core_limit = RLIM_INFINITY;
    SpawnedChild child(built_program("talverin"), {"examples"}, options);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (server.wire().size() < 100 && std::chrono::steady_clock::now() < deadline && child.running()) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(server.wire().size(), 100u) << child.err_so_far();
    ASSERT_EQ(server.at_enq()->baud, 38400u);
    child.send(number_of(c));
    const ChildResult result = child.wait(10s);
    EXPECT_FALSE(result.timed_out);
    expect_ended_by(result, c);
    expect_server_put_back(server);
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalMidCardOnARemotePort,
                         ::testing::Values(FatalCase{"Quit", SIGQUIT, true}, FatalCase{"User1", SIGUSR1, false},
                                           FatalCase{"SegmentationFault", SIGSEGV, true}),
                         [](const ::testing::TestParamInfo<FatalCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
