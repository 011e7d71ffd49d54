#pragma once
// The socket the device waits on for its one PC. A unix socket is made
// with mode 0600 under a temporary name and renamed into place once it
// listens, so its path appears only when a client can connect; it never
// replaces a file that is not a socket, nor a socket someone listens on,
// and it is removed when the listener goes. Its path is locked first (see
// SocketPathLock): a second device on the same path is refused at once. A TCP socket is bound to the
// address given and no other.

#include <memory>
#include <string>
#include <sys/types.h>

#include "device_line/listen_address.h"
#include "device_line/socket_path_lock.h"
#include "device_line/socket_line.h"
#include "device_line/stop_pipe.h"

namespace talverin {

class SocketListener {
public:
    // Listening, or null after setting `why`.
    static std::unique_ptr<SocketListener> open(const ListenAddress& address, std::string& why);
    ~SocketListener();
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    // The address as bound: a TCP port 0 is replaced by the port taken.
    const ListenAddress& bound() const { return bound_; }

    // The first connection; the listening socket is closed then, so no
    // second PC can queue up. Null when a stop was requested first, or,
    // after setting `why`, when accepting failed. `peer` names a TCP
    // client's address.
    std::unique_ptr<SocketLine> accept_one(const StopPipe& stop, std::string& peer, std::string& why);

private:
    SocketListener(int fd, ListenAddress bound) : fd_(fd), bound_(std::move(bound)) {}

    int fd_;
    ListenAddress bound_;
    // The unix socket file made, so that only that file is removed.
    bool made_file_ = false;
    dev_t file_device_ = 0;
    ino_t file_inode_ = 0;
    // Let go after the socket file is removed, so the next device finds
    // the path clear.
    std::unique_ptr<SocketPathLock> lock_;
};

}  // namespace talverin
