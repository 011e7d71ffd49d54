#pragma once
// talverin-device as a user runs it, with the hosted program as the PC:
// talverin-on-pty sends examples/ over a pty as its COM1 (its modem lines
// played, since a pty has none), and a byte relay carries the pty's
// master to the device's own end: a second pty whose slave the device
// opens with --serial, or the socket it listens on. The relay only pumps
// bytes; every answer comes from the device. A pty has no modem lines
// either, so on --serial the device takes the PC as calling, as it does
// on a socket: the modem lines of a real cable are tried in-process
// (null_modem_test.cpp).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_program/byte_relay.h"
#include "platform_hosted/temp_tree.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"
#include "support/subprocess.h"

namespace talverin::testing {

using Bytes = std::vector<std::uint8_t>;

enum class Transport { SERIAL_PTY, UNIX_SOCKET, TCP_LOOPBACK };

inline Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int connect_unix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int connect_loopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline const std::string READY_SERIAL = "talverin-device: waiting for the PC on ";
inline const std::string READY_SOCKET = "talverin-device: listening on ";

class DeviceRig {
public:
    // Starts the device and connects the relay; `ready()` says whether
    // that went as it should. A `line_name` names the socket, or a link to
    // the device's pty that the device is given instead of the pty.
    // `while_listening` runs once the device is ready, before anything
    // connects, with its socket's path.
    DeviceRig(Transport transport, const std::vector<std::string>& device_args, const std::string& line_name = "",
              const std::function<void(const std::string&)>& while_listening = {})
        : line_name_(line_name) {
        std::vector<std::string> args{"--card", card_path(), "--wire", wire_path(), "--report", report_path()};
        int device_slave = -1;
        switch (transport) {
        case Transport::SERIAL_PTY:
            device_pty_.emplace();
            device_slave = open(device_pty_->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (!line_name.empty()) symlink(device_pty_->slave_path().c_str(), serial_path().c_str());
            args.insert(args.end(), {"--serial", serial_path()});
            break;
        case Transport::UNIX_SOCKET:
            args.insert(args.end(), {"--listen", "unix:" + socket_path()});
            break;
        case Transport::TCP_LOOPBACK:
            args.insert(args.end(), {"--listen", "tcp:127.0.0.1:0"});
            break;
        }
        args.insert(args.end(), device_args.begin(), device_args.end());
        device_ = std::make_unique<SpawnedChild>(built_program("talverin-device"), args, SpawnOptions{});
        const std::string ready = transport == Transport::SERIAL_PTY ? READY_SERIAL : READY_SOCKET;
        if (!wait_for_err(*device_, ready, std::chrono::seconds(10))) {
            if (device_slave >= 0) close(device_slave);
            return;
        }
        if (while_listening) while_listening(socket_path());
        int device_end = -1;
        if (transport == Transport::SERIAL_PTY) {
            device_end = device_pty_->release_master();
        } else if (transport == Transport::UNIX_SOCKET) {
            device_end = connect_unix(socket_path());
        } else {
            const std::string err = device_->err_so_far();
            const std::string from = READY_SOCKET + "tcp:127.0.0.1:";
            const std::size_t at = err.find(from) + from.size();
            device_end = connect_loopback(static_cast<std::uint16_t>(std::stoul(err.substr(at))));
        }
        if (device_end < 0) return;
        relay_ = std::make_unique<ByteRelay>(pc_pty_.release_master(), device_end, device_slave);
    }

    bool ready() const { return relay_ != nullptr; }

    // The hosted program sends examples/ with `switches`.
    SpawnedChild& start_pc(const std::vector<std::string>& switches = {}) {
        std::vector<std::string> words{"examples"};
        words.insert(words.end(), switches.begin(), switches.end());
        return start_pc_with(words);
    }
    // The hosted program with its whole command line, in the source tree.
    SpawnedChild& start_pc_with(const std::vector<std::string>& words) {
        SpawnOptions options;
        options.env = {{"TALVERIN_COM1", pc_pty_.slave_path()}};
        options.working_dir = TALVERIN_SOURCE_DIR;
        pc_ = std::make_unique<SpawnedChild>(built_program("talverin-on-pty"), words, options);
        return *pc_;
    }

    SpawnedChild& device() { return *device_; }
    SpawnedChild& pc() { return *pc_; }
    ByteRelay& relay() { return *relay_; }

    std::string card_path() const { return scratch_.path("device.img"); }
    std::string wire_path() const { return scratch_.path("device.wire"); }
    std::string report_path() const { return scratch_.path("device.json"); }
    std::string socket_path() const { return scratch_.path(line_name_.empty() ? "device.sock" : line_name_); }
    // What the device is given with --serial.
    std::string serial_path() const {
        return line_name_.empty() ? device_pty_->slave_path() : scratch_.path(line_name_);
    }

private:
    std::string line_name_;
    TempTree scratch_;
    PtyPair pc_pty_;
    std::optional<PtyPair> device_pty_;
    std::unique_ptr<SpawnedChild> device_;
    std::unique_ptr<ByteRelay> relay_;
    std::unique_ptr<SpawnedChild> pc_;
};

// What talverin-sim's own card writer makes of the same tree, on COM1.
struct SimCard {
    int exit_code = -1;
    Bytes card;
    Bytes wire;
};

// The directory `dir` of `drive` (a host directory as drive C:), sent with
// the program's `switches`.
inline SimCard sim_card(const std::vector<std::string>& options, const std::string& drive,
                        const std::string& dir, const std::vector<std::string>& switches = {}) {
    TempTree scratch;
    std::vector<std::string> args{"--lpt", "none", "--com", "1", "--device", "com1", "--card", scratch.path("card"),
                                  "--wire", scratch.path("wire"), "--drive", "C=" + drive};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--", "C:\\" + dir});
    args.insert(args.end(), switches.begin(), switches.end());
    const ChildResult result = run_child(built_program("talverin-sim"), args);
    return SimCard{result.exit_code, file_bytes(scratch.path("card")), file_bytes(scratch.path("wire"))};
}

inline SimCard sim_card(const std::vector<std::string>& options) {
    return sim_card(options, TALVERIN_SOURCE_DIR, "EXAMPLES");
}

}  // namespace talverin::testing
