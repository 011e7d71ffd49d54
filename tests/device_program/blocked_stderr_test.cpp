// A signal that reaches talverin-device while its stderr is full, so that
// it waits in a write there, costs no line: once someone reads the pipe,
// every line comes, the closing one included, and the status is the one
// the signal gives.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device_program/device_rig.h"

namespace talverin::testing {
namespace {

std::string proc_text(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process waits in a write(2) to its stderr.
bool writing_to_stderr(pid_t pid) {
    std::istringstream fields(proc_text(pid, "syscall"));
    long number = -1;
    std::string fd;
    fields >> number >> fd;
    return number == SYS_write && fd == "0x2";
}

// `signal_number` is pending for the process: it has not yet been handled.
bool pending(pid_t pid, int signal_number) {
    std::istringstream lines(proc_text(pid, "status"));
    const unsigned long long bit = 1ull << (signal_number - 1);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
    }
    return false;
}

template <typename Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(BlockedStderr, ASignalDuringAWaitingWriteLosesNoLine) {
    TempTree scratch;
    const std::string fifo = scratch.path("stderr");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Filled before the device starts, so that its first line waits.
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string fill(4096, '.');
    std::size_t filled = 0;
    for (ssize_t wrote; (wrote = write(filler, fill.data(), fill.size())) > 0;) filled += static_cast<std::size_t>(wrote);
    close(filler);

    SpawnOptions options;
    options.stderr_path = fifo;
    const std::string socket_path = scratch.path("device.sock");
    SpawnedChild device(built_program("talverin-device"),
                        {"--listen", "unix:" + socket_path, "--report", scratch.path("report.json")}, options);
    ASSERT_TRUE(wait_until([&] { return writing_to_stderr(device.pid()); })) << "the device never wrote to stderr";
    device.send(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !pending(device.pid(), SIGTERM); }));

    std::string said;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd ready{reader, POLLIN, 0};
        poll(&ready, 1, 100);
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got > 0) said.append(buffer, static_cast<std::size_t>(got));
        // The end: the device has gone and its end of the pipe with it.
        if (got == 0 && !device.running()) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << said.substr(filled);
    }
    close(reader);
    const ChildResult result = device.wait(std::chrono::seconds(10));

    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_EQ(said.substr(0, filled), std::string(filled, '.'));
    EXPECT_EQ(said.substr(filled), "talverin-device: listening on unix:" + socket_path +
                                       "\n"
                                       "talverin-device: stopped by SIGTERM before the card was complete: "
                                       "no unit began\n");
    const auto report = nlohmann::json::parse(file_bytes(scratch.path("report.json")));
    EXPECT_EQ(report["exit_code"], 1);
    EXPECT_EQ(report["signal"], "SIGTERM");
}

}  // namespace
}  // namespace talverin::testing
