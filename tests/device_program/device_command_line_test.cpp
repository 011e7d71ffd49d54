// What talverin-device refuses before it serves anything, and how it
// treats the path of its unix socket: made 0600, never over a file that
// is not a socket nor over a socket another program listens on, a stale
// one replaced, and removed again at the end.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "device_program/device_rig.h"

namespace talverin::testing {
namespace {

// `says` is a piece of the error text, not all of it; the tests look for it anywhere in what the
// program wrote.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside UsageCase; without
// it a failure would print the parameter as raw bytes.
void PrintTo(const UsageCase& test, std::ostream* out) { *out << test.name; }

class DeviceUsage : public ::testing::TestWithParam<UsageCase> {};

// Status 2 is for the command line alone and comes with the usage text. A line that cannot be
// served ends with 5 and an output file that cannot be written with 3, as the tests below show.
TEST_P(DeviceUsage, IsRefusedWithStatus2) {
    const ChildResult result = run_child(built_program("talverin-device"), GetParam().args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: talverin-device"), std::string::npos) << result.err;
}

const UsageCase USAGE_CASES[] = {
    {"NoLine", {"--card", "/dev/null"}, "--serial or --listen is needed"},
    {"BothLines", {"--serial", "/dev/null", "--listen", "unix:/tmp/x"}, "--serial and --listen cannot be given together"},
    {"OtherScheme", {"--listen", "udp:5555"},
     "not unix:PATH, tcp:[ADDRESS:]PORT, rfc2217:[ADDRESS:]PORT or nullmodem:[ADDRESS:]PORT: udp:5555"},
    {"Rfc2217HostName", {"--listen", "rfc2217:localhost:2217"}, "not a numeric IPv4 address: localhost"},
    {"HostName", {"--listen", "tcp:localhost:5555"}, "not a numeric IPv4 address: localhost"},
    {"NullmodemHostName", {"--listen", "nullmodem:localhost:5000"}, "not a numeric IPv4 address: localhost"},
    {"PortTooLarge", {"--listen", "tcp:65536"}, "not a port number: 65536"},
    {"NoSocketPath", {"--listen", "unix:"}, "unix: needs a path"},
    {"SocketPathTooLong", {"--listen", "unix:/" + std::string(102, 'x')}, "at most 102 bytes"},
    {"UnknownOption", {"--listen", "unix:/tmp/x", "--line", "ack"}, "--line"},
};

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(CommandLines, DeviceUsage, ::testing::ValuesIn(USAGE_CASES),
                         [](const ::testing::TestParamInfo<UsageCase>& param) { return param.param.name; });

TEST(DeviceLineRefused, NothingThatIsNotATtyIsServed) {
    TempTree scratch;
    scratch.file("plain", "text");
    // Each path fails one check further on or at another place: a plain file is no character
    // device, /dev/null is one but no terminal, and a missing path gives the system's own error
    // text.
    for (const auto& [path, says] : std::vector<std::pair<std::string, std::string>>{
             {scratch.path("plain"), "not a character device"},
             {"/dev/null", "not a terminal"},
             {scratch.path("missing"), "No such file or directory"}}) {
        const ChildResult result =
            run_child(built_program("talverin-device"), {"--serial", path, "--card", scratch.path("card")});
        EXPECT_EQ(result.exit_code, 5) << path;
        EXPECT_EQ(result.err, "talverin-device: " + path + ": " + says + "\n");
        // A run that could not start leaves no file of its own behind.
        EXPECT_FALSE(std::filesystem::exists(scratch.path("card"))) << path;
    }
}

TEST(DeviceSocketPath, AFileThatIsNotASocketIsLeftAlone) {
    TempTree scratch;
    scratch.file("device.sock", "keep me");
    // An earlier card shows whether the refused run touched its output: the socket path has to be
    // turned down before the card file is emptied.
    scratch.file("card", "an earlier card");
    const ChildResult result = run_child(built_program("talverin-device"),
                                         {"--listen", "unix:" + scratch.path("device.sock"), "--card",
                                          scratch.path("card")});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.err, "talverin-device: " + scratch.path("device.sock") +
                              " exists and is not a socket; it is left as it is\n");
    std::ifstream kept(scratch.path("device.sock"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    std::ifstream card(scratch.path("card"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(card), {}), "an earlier card");
}

// A socket bound at `path`, listening or left behind as a killed run leaves it.
int bound_socket(const std::string& path, bool listening) {
    // The caller owns the descriptor. Closing it does not remove the path, which is how a stale
    // socket is made.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the closing NUL, so the path must be shorter than sun_path.
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Without listen() the path exists but a connect to it is refused, which tells a stale socket
    // from one in use.
    if (listening) {
        EXPECT_EQ(listen(fd, 1), 0);
    }
    return fd;
}

TEST(DeviceSocketPath, ASocketSomeoneListensOnIsLeftAlone) {
    TempTree scratch;
    const std::string path = scratch.path("device.sock");
    // Held open until the end of the test, so that the socket is in use for as long as the device
    // runs.
    const int other = bound_socket(path, true);
    const ChildResult result = run_child(built_program("talverin-device"), {"--listen", "unix:" + path});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.err, "talverin-device: another program listens on " + path + "\n");
    // That the path exists would not be enough, as the device could have put its own socket there.
    // The connect succeeds without an accept, because the listen queue takes it.
    const int client = connect_unix(path);
    EXPECT_GE(client, 0) << "the other program's socket was taken away";
    if (client >= 0) close(client);
    close(other);
}

TEST(DeviceSocketPath, AStaleSocketIsReplacedMadePrivateAndRemovedAtTheEnd) {
    TempTree scratch;
    const std::string path = scratch.path("device.sock");
    close(bound_socket(path, false));
    SpawnedChild device(built_program("talverin-device"),
                        {"--listen", "unix:" + path, "--report", scratch.path("report")}, SpawnOptions{});
    // The ready line comes once the socket is in place, so the checks of the path below do not
    // race the device's start.
    ASSERT_TRUE(wait_for_err(device, READY_SOCKET + "unix:" + path + "\n", std::chrono::seconds(10)))
        << device.err_so_far();
    struct stat made {};
    // lstat() looks at the path itself, where stat() would follow a symbolic link.
    ASSERT_EQ(lstat(path.c_str(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    // Listening already: the path appears only once a client can connect.
    const int client = connect_unix(path);
    EXPECT_GE(client, 0);
    // The signal must find a connected PC, so the test waits until the device has noticed the
    // client.
    ASSERT_TRUE(wait_for_err(device, "talverin-device: the PC connected\n", std::chrono::seconds(10)));

    device.send(SIGTERM);
    const ChildResult result = device.wait(std::chrono::seconds(10));
    // The client stays connected until the device has ended, so it is the signal that ends the run
    // and not a PC that went away.
    if (client >= 0) close(client);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("talverin-device: stopped by SIGTERM before the card was complete: no unit began\n"),
              std::string::npos)
        << result.err;
    // The path is removed after a stop by a signal too, not only after a finished card.
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto report = nlohmann::json::parse(file_bytes(scratch.path("report")));
    EXPECT_EQ(report["ended"], "stopped");
    EXPECT_EQ(report["signal"], "SIGTERM");
    EXPECT_EQ(report["link"], "unix:" + path);
    EXPECT_EQ(report["link_open"], false);
}

TEST(DeviceOutputFiles, AFileThatCannotBeWrittenEndsTheRunBeforeItListens) {
    TempTree scratch;
    const ChildResult result = run_child(built_program("talverin-device"),
                                         {"--listen", "unix:" + scratch.path("device.sock"), "--card",
                                          scratch.path("no/such/dir/card")});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err, "talverin-device: cannot write " + scratch.path("no/such/dir/card") +
                              ": No such file or directory\n");
    // The socket path must not be left behind either, so a client never finds a line whose card
    // could not be kept.
    EXPECT_FALSE(std::filesystem::exists(scratch.path("device.sock")));
}

TEST(DeviceVersion, NamesTheProgram) {
    // No line is given here, though other runs need one: --version is answered before that is
    // checked. The text is compared whole, so it changes with the program's version.
    const ChildResult result = run_child(built_program("talverin-device"), {"--version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "talverin-device 3.3\n");
}

}  // namespace
}  // namespace talverin::testing
