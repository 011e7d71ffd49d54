// A PC that floods talverin-device with noise costs it a bounded amount:
// the device says the first faults, then that the rest are only counted,
// and at the end how many there were; its report keeps the same first
// faults and the first units, each list with its full count beside it.

#include <gtest/gtest.h>
#include <poll.h>

#include <nlohmann/json.hpp>

#include "device_program/device_rig.h"

namespace talverin::testing {
namespace {

constexpr std::uint8_t ENQ = 0x05;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t ESC = 0x1B;

// Writes `noise` zero bytes on `fd` without waiting for any answer, and
// drops what the device sends back meanwhile so that it never waits on us.
void flood(int fd, std::size_t noise) {
    const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    std::size_t sent = 0;
    std::uint8_t sink[4096];
    while (sent < noise) {
        pollfd ready{fd, POLLIN | POLLOUT, 0};
        ASSERT_GT(poll(&ready, 1, 30'000), 0) << "the device took nothing for 30 s";
        if ((ready.revents & POLLIN) != 0) {
            ASSERT_GT(read(fd, sink, sizeof sink), 0) << "the device went during the flood";
        }
        if ((ready.revents & POLLOUT) != 0) {
            const ssize_t wrote = write(fd, zeros.data(), std::min(zeros.size(), noise - sent));
            if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            ASSERT_GT(wrote, 0) << "the device went during the flood";
            sent += static_cast<std::size_t>(wrote);
        }
    }
}

std::uint8_t next_byte(int fd) {
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 30'000) <= 0) return 0;
        std::uint8_t byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1) return byte;
        if (got == 0 || errno != EAGAIN) return 0;
    }
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

enum class Opened { ESC_ONLY, LINK };

struct FloodCase {
    const char* name;
    // ESC_ONLY: the noise answers the device's ESC, so every byte of it is
    // a fault. LINK: it follows the ACK that opened the link, so it is cut
    // into units of 7 zero bytes each (a length of 0, a sum, a terminator).
    Opened opened;
    std::size_t noise;
    // Known only for ESC_ONLY; on the link the faults are the bytes that
    // came without an ACK, which depends on how fast the device read.
    std::optional<std::uint64_t> faults;
    std::uint64_t units;
};

void PrintTo(const FloodCase& test, std::ostream* out) { *out << test.name; }

class FloodedDevice : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FloodedDevice, KeepsTheFirstFaultsAndUnitsAndCountsTheRest) {
    const FloodCase& test = GetParam();
    TempTree scratch;
    const std::string socket_path = scratch.path("device.sock");
    SpawnedChild device(built_program("talverin-device"),
                        {"--listen", "unix:" + socket_path, "--report", scratch.path("report.json")}, SpawnOptions{});
    ASSERT_TRUE(wait_for_err(device, READY_SOCKET, std::chrono::seconds(10))) << device.err_so_far();
    const int line = connect_unix(socket_path);
    ASSERT_GE(line, 0);
    ASSERT_EQ(write(line, &ENQ, 1), 1);
    ASSERT_EQ(next_byte(line), ESC);
    if (test.opened == Opened::LINK) {
        ASSERT_EQ(write(line, &ACK, 1), 1);
        ASSERT_EQ(next_byte(line), ACK);
    }
    ASSERT_EQ(fcntl(line, F_SETFL, O_NONBLOCK), 0);
    flood(line, test.noise);
    shutdown(line, SHUT_WR);
    // The hang-up ends the run; what the device still sends is dropped.
    std::uint8_t sink[4096];
    for (;;) {
        pollfd ready{line, POLLIN, 0};
        if (poll(&ready, 1, 60'000) <= 0 || read(line, sink, sizeof sink) <= 0) break;
    }
    close(line);
    const ChildResult result = device.wait(std::chrono::seconds(60));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 4) << result.err.substr(0, 2000);

    const auto report = nlohmann::json::parse(file_bytes(scratch.path("report.json")));
    ASSERT_TRUE(report.contains("violation_count") && report.contains("unit_count")) << report.dump().substr(0, 500);
    const std::uint64_t faults = report["violation_count"];
    if (test.faults) {
        EXPECT_EQ(faults, *test.faults);
    }
    const std::uint64_t shown = std::min<std::uint64_t>(faults, 100);
    EXPECT_EQ(report["violations"].size(), shown);
    EXPECT_EQ(count_of(result.err, "talverin-device: the stream is faulty: "), shown);
    EXPECT_EQ(count_of(result.err, "talverin-device: more than 100 faults: the rest are counted, not shown\n"),
              faults > 100 ? 1u : 0u);
    EXPECT_NE(result.err.find("talverin-device: the stream was faulty: " + std::to_string(faults) + " faults\n"),
              std::string::npos)
        << result.err.substr(result.err.size() > 2000 ? result.err.size() - 2000 : 0);
    // A hundred lines of faults and a few more.
    EXPECT_LT(result.err.size(), 16'384u);

    EXPECT_EQ(report["unit_count"], test.units);
    EXPECT_EQ(report["units"].size(), std::min<std::uint64_t>(test.units, 2051));
    EXPECT_EQ(report["bytes_received"], test.opened == Opened::LINK ? test.noise : 0u);
    EXPECT_LT(file_bytes(scratch.path("report.json")).size(), 256u * 1024);
}

const FloodCase FLOOD_CASES[] = {
    {"AHundredFaults", Opened::ESC_ONLY, 100, 100, 0},
    {"AHundredAndOneFaults", Opened::ESC_ONLY, 101, 101, 0},
    {"ThreeMegabytesOfFaults", Opened::ESC_ONLY, 3'000'000, 3'000'000, 0},
    {"ThreeMegabytesOfUnits", Opened::LINK, 7 * 450'000, std::nullopt, 450'000},
};

INSTANTIATE_TEST_SUITE_P(Noise, FloodedDevice, ::testing::ValuesIn(FLOOD_CASES),
                         [](const ::testing::TestParamInfo<FloodCase>& param) { return param.param.name; });

}  // namespace
}  // namespace talverin::testing
