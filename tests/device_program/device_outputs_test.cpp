// What talverin-device leaves in its output files: an incomplete card up to
// the furthest byte received, and, when the card cannot be written, the
// report's exit_code 3 and no part of the card under its name.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/byte_runs.h"
#include "support/file_size_limit.h"
#include "device_program/device_rig.h"

namespace talverin::testing {
namespace {

// Plays the PC on the device's unix socket: ENQ, the device's ESC, ACK, and
// then each byte of `stream` once the device has given an ACK for it; then
// hangs up. False when the device did not answer so.
bool play_pc(const std::string& socket_path, const Bytes& stream) {
    const int fd = connect_unix(socket_path);
    if (fd < 0) return false;
    const auto answer = [fd]() -> int {
        pollfd wait{fd, POLLIN, 0};
        std::uint8_t byte = 0;
        if (poll(&wait, 1, 10000) != 1 || read(fd, &byte, 1) != 1) return -1;
        return byte;
    };
    const auto send = [fd](std::uint8_t byte) { return write(fd, &byte, 1) == 1; };
    bool played = send(0x05);
    for (int got = 0; played && got != 0x1B;) {
        got = answer();
        played = got >= 0;
    }
    played = played && send(0x06);
    for (const std::uint8_t byte : stream) played = played && answer() == 0x06 && send(byte);
    close(fd);
    return played;
}

// A device on a unix socket in `scratch` with `args`, once it listens.
std::unique_ptr<SpawnedChild> listening_device(const TempTree& scratch, std::vector<std::string> args) {
    args.insert(args.end(), {"--listen", "unix:" + scratch.path("device.sock")});
    auto device = std::make_unique<SpawnedChild>(built_program("talverin-device"), args, SpawnOptions{});
    EXPECT_TRUE(wait_for_err(*device, READY_SOCKET, std::chrono::seconds(10))) << device->err_so_far();
    return device;
}

// A.TXT placed at 0x60 with 60,000,000 bytes (0x03938700), ten of which
// arrive before the PC hangs up.
const Bytes BIG_PLACEMENT{0x08, 0, 0, 0, 0x60, 0, 0, 0, 0x00, 0x87, 0x93, 0x03, 0x7D, 0x01, 0x17};
const Bytes TEN_OF_BIG{0x00, 0x87, 0x93, 0x03, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(DeviceCardFile, AnIncompleteCardEndsAtTheFurthestByteReceived) {
    TempTree scratch;
    auto device = listening_device(scratch, {"--card", scratch.path("card")});
    ASSERT_TRUE(play_pc(scratch.path("device.sock"), join({BIG_PLACEMENT, TEN_OF_BIG})));
    const ChildResult result = device->wait(std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 4) << result.err;
    EXPECT_EQ(file_bytes(scratch.path("card")), join({Bytes(96, 0), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}}));
}

// The card cannot be written whole: the run ends with 3, the report (written
// after the card) says so, and no part of the card is left anywhere.
TEST(DeviceCardFile, ACardThatCannotBeWrittenIsNotLeftInPartAndTheReportSaysThree) {
    // A card of 0x60 + 6,000 bytes, of a file placed at 0x60 with 60,000,000.
    const Bytes data(6000, 'd');
    const Bytes partial = join({BIG_PLACEMENT, {0x00, 0x87, 0x93, 0x03}, data});
    const struct {
        const char* what;
        bool to_dev_full;  // else a file under a file size limit of 4,096 bytes
        const char* says;
    } cases[] = {
        {"/dev/full", true, "No space left on device"},
        {"a file size limit", false, "File too large"},
    };
    for (const auto& c : cases) {
        TempTree scratch;
        const std::string card = c.to_dev_full ? "/dev/full" : scratch.path("card");
        std::unique_ptr<SpawnedChild> device;
        {
            // The device's own; the report, smaller, still fits.
            std::optional<FileSizeLimit> limit;
            if (!c.to_dev_full) limit.emplace(4096);
            device = listening_device(scratch, {"--card", card, "--report", scratch.path("report")});
        }
        ASSERT_TRUE(play_pc(scratch.path("device.sock"), partial)) << c.what;
        const ChildResult result = device->wait(std::chrono::seconds(10));
        ASSERT_TRUE(result.exited) << c.what;
        EXPECT_EQ(result.exit_code, 3) << c.what;
        EXPECT_NE(result.err.find("talverin-device: cannot write " + card + ": " + c.says + "\n"), std::string::npos)
            << c.what << "\n" << result.err;
        const auto report = nlohmann::json::parse(file_bytes(scratch.path("report")));
        EXPECT_EQ(report["exit_code"], 3) << c.what;
        // What stays: the report and the socket's lock file, nothing else.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.root())) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"device.sock.lock", "report"})) << c.what;
    }
}

}  // namespace
}  // namespace talverin::testing
