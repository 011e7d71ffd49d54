#pragma once
// The lock that makes one talverin-device the owner of a unix socket path:
// an flock on PATH.lock, held while the socket is there. Whoever holds it
// may replace a socket left at PATH; whoever finds it held knows another
// device serves PATH, without connecting to it. Taking it never waits.
// The lock file stays when the lock is let go: removing it would let a
// device that opened it a moment earlier lock a file nobody else finds.

#include <memory>
#include <string>

namespace talverin {

class SocketPathLock {
public:
    // Held, or null after setting `why`; `held_elsewhere` is set when
    // another process holds it.
    static std::unique_ptr<SocketPathLock> take(const std::string& socket_path, bool& held_elsewhere,
                                                std::string& why);
    ~SocketPathLock();
    SocketPathLock(const SocketPathLock&) = delete;
    SocketPathLock& operator=(const SocketPathLock&) = delete;

    // "PATH.lock".
    static std::string lock_path(const std::string& socket_path) { return socket_path + ".lock"; }

private:
    explicit SocketPathLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace talverin
