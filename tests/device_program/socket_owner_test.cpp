// Which talverin-device owns a unix socket path, told without connecting to
// anyone: a second device on a path another one serves is refused at once
// and the first keeps its PC; of two started together on a stale socket
// exactly one serves; a listener with a full backlog holds nobody up; and
// the lock file beside the path is never taken through a link or a FIFO.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "device_program/device_rig.h"

namespace talverin::testing {
namespace {

// The tests append the path and a newline and compare the refused device's whole stderr, so one
// extra line of output fails them too.
const std::string REFUSED_AS_SERVED = "talverin-device: another talverin-device is serving ";

// A unix socket bound at `path`; listening with `backlog` when given, else
// left behind as a killed run leaves it.
int bound_socket(const std::string& path, std::optional<int> backlog) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path's closing zero comes from the zeroed address, so the path must be shorter than
    // sun_path.
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 is still a given value and does listen; only nullopt leaves the socket bound
    // but deaf. Closing the descriptor does not remove the file, which is how a stale socket is
    // made.
    if (backlog) {
        EXPECT_EQ(listen(fd, *backlog), 0);
    }
    return fd;
}

TEST(SocketOwner, ASecondDeviceIsRefusedAndTheFirstKeepsItsPc) {
    std::optional<ChildResult> second;
    // The callback runs a second device on the same path, start to finish, while the rig is being
    // set up and before any PC is started. The ASSERT_TRUE below catches a callback that was never
    // called.
    DeviceRig rig(Transport::UNIX_SOCKET, {}, "", [&second](const std::string& path) {
        ChildOptions options;
        options.timeout_seconds = 10;
        second = run_child(built_program("talverin-device"), {"--listen", "unix:" + path}, options);
    });
    ASSERT_TRUE(second);
    // A second device that waited for its turn would run into the ten-second limit and show up
    // here.
    EXPECT_FALSE(second->timed_out);
    EXPECT_EQ(second->exit_code, 5);
    EXPECT_EQ(second->err, REFUSED_AS_SERVED + rig.socket_path() + "\n");

    ASSERT_TRUE(rig.ready()) << rig.device().err_so_far();
    // The transfer is started only after the refusal, so a complete card shows that the path still
    // leads to the first device.
    const ChildResult pc = rig.start_pc().wait(std::chrono::seconds(60));
    const ChildResult device = rig.device().wait(std::chrono::seconds(10));
    EXPECT_EQ(pc.exit_code, 0) << pc.err;
    EXPECT_EQ(device.exit_code, 0) << device.err;
    const auto report = nlohmann::json::parse(file_bytes(rig.report_path()));
    EXPECT_EQ(report["complete"], true);
}

// The lock decides, so the outcome is the same every time, whoever wins.
TEST(SocketOwner, OfTwoStartedTogetherOnAStaleSocketExactlyOneServes) {
    TempTree scratch;
    const std::string path = scratch.path("device.sock");
    for (int round = 0; round < 20; ++round) {
        // Binding and closing at once leaves a socket file nobody is behind. Every round needs the
        // path free for this bind, as an existing file would make it fail.
        close(bound_socket(path, std::nullopt));
        SpawnedChild first(built_program("talverin-device"), {"--listen", "unix:" + path}, SpawnOptions{});
        SpawnedChild second(built_program("talverin-device"), {"--listen", "unix:" + path}, SpawnOptions{});
        SpawnedChild* serving = nullptr;
        SpawnedChild* refused = nullptr;
        // The first device's ready line is awaited before the second's is looked at. If both
        // serve, `refused` stays null, and if neither does, `serving` stays null, so the two
        // assertions tell the failures apart.
        for (SpawnedChild* device : {&first, &second}) {
            (wait_for_err(*device, READY_SOCKET, std::chrono::seconds(10)) ? serving : refused) = device;
        }
        ASSERT_NE(serving, nullptr) << "round " << round << ": nobody serves";
        ASSERT_NE(refused, nullptr) << "round " << round << ": both serve";
        const ChildResult loser = refused->wait(std::chrono::seconds(10));
        EXPECT_EQ(loser.exit_code, 5) << "round " << round;
        EXPECT_EQ(loser.err, REFUSED_AS_SERVED + path + "\n") << "round " << round;

        // The path leads to the one that serves.
        const int client = connect_unix(path);
        EXPECT_GE(client, 0) << "round " << round;
        // A successful connect alone would not tell who accepted it; the line on this device's
        // stderr does.
        EXPECT_TRUE(wait_for_err(*serving, "talverin-device: the PC connected\n", std::chrono::seconds(10)))
            << "round " << round << ": " << serving->err_so_far();
        serving->send(SIGTERM);
        EXPECT_EQ(serving->wait(std::chrono::seconds(10)).exit_code, 1) << "round " << round;
        // Kept open until the device has ended, so that its exit code comes from SIGTERM and not
        // from a client hanging up.
        if (client >= 0) close(client);
        // An assertion that stops the test, since a file left here would break the next round's
        // bind.
        ASSERT_FALSE(std::filesystem::exists(path)) << "round " << round;
    }
}

// A device that tested the path with a blocking connect would hang here, because the queue is full
// and nobody accepts. It must instead report the other listener and leave its socket alone.
TEST(SocketOwner, AListenerWithAFullBacklogHoldsNobodyUp) {
    TempTree scratch;
    const std::string path = scratch.path("device.sock");
    const int other = bound_socket(path, 0);
    std::vector<int> queued;
    // Non-blocking connects fill the queue until one is turned away, which is the sign that it is
    // full.
    for (int i = 0; i < 16; ++i) {
        const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        const bool taken = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (!taken) {
            close(client);
            break;
        }
        // The queued clients stay open until the device has run, which keeps the backlog full for
        // it.
        queued.push_back(client);
    }
    ASSERT_FALSE(queued.empty());
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    ChildOptions options;
    options.timeout_seconds = 10;
    const ChildResult result = run_child(built_program("talverin-device"), {"--listen", "unix:" + path}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.err, "talverin-device: another program listens on " + path + "\n");
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // A socket removed and bound anew would have another inode; the old number cannot be reused
    // while `other` holds its socket open.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the other program's socket was replaced";
    for (const int client : queued) close(client);
    close(other);
}

TEST(SocketOwner, TheLockFileIsNeitherFollowedNorWaitedOn) {
    // Each `make` plants something at the lock path before the device starts. The lambdas capture
    // nothing, as they must to convert to function pointers, so the scratch tree is passed in.
    const struct {
        const char* what;
        void (*make)(const TempTree&, const std::string& lock);
        std::string says;  // after the lock file's path
    } cases[] = {
        {"a symbolic link",
         [](const TempTree& scratch, const std::string& lock) {
             // The link's target does not exist, so a device that followed the link while creating
             // its lock file would create "elsewhere", which is checked for below.
             ASSERT_EQ(symlink(scratch.path("elsewhere").c_str(), lock.c_str()), 0);
         },
         " is a symbolic link; it is left as it is"},
        {"a FIFO", [](const TempTree&, const std::string& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
         " exists and is not a regular file; it is left as it is"},
    };
    for (const auto& c : cases) {
        TempTree scratch;
        const std::string path = scratch.path("device.sock");
        c.make(scratch, path + ".lock");
        ChildOptions options;
        // Opening a FIFO normally blocks until its other end is opened; the limit turns such a
        // wait into a reported timeout.
        options.timeout_seconds = 10;
        const ChildResult result =
            run_child(built_program("talverin-device"), {"--listen", "unix:" + path}, options);
        EXPECT_FALSE(result.timed_out) << c.what;
        EXPECT_EQ(result.exit_code, 5) << c.what;
        EXPECT_EQ(result.err, "talverin-device: " + path + ".lock" + c.says + "\n") << c.what;
        EXPECT_FALSE(std::filesystem::exists(scratch.path("elsewhere"))) << c.what;
        // The refusal has to come before the socket is bound, so nothing may be left at the path
        // itself.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
}

}  // namespace
}  // namespace talverin::testing
