/*
 * Makes a listening unix or TCP socket and takes a single connection from it. For a unix path,
 * open() goes through lock, clearing of a leftover, bind under a temporary name, listen and
 * rename, in that order; each step relies on the one before. For TCP it binds directly and reads
 * back the port. accept_one() then waits on the socket and the stop pipe together, and gives up
 * the listening socket once a client is in. The destructor removes the unix file only if it is
 * still the one made here.
 */
#include "device_line/socket_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "device_line/unix_listeners.h"

namespace talverin {
namespace {

constexpr int BACKLOG = 1;
constexpr int NAME_TRIES = 16;

// Reads errno, so it has to run before any call that may change it; where a close() comes first,
// the caller saves errno and puts it back.
std::string reason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

sockaddr_un unix_address(const std::string& path) {
    // Zeroed first, because the copy below leaves out the path's terminator.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A socket file nobody listens on any more is what a killed run leaves
// behind: it may go. Anything else stays. The caller holds the path's lock,
// so no other device serves it; another program may, and is asked about
// without a connection where the kernel can tell, else with one that does
// not wait.
bool clear_stale_socket(const std::string& path, std::string& why) {
    struct stat found {};
    // lstat looks at the name itself: a symbolic link, even one to a socket, counts as not a
    // socket and stays.
    if (lstat(path.c_str(), &found) != 0) {
        if (errno == ENOENT) return true;
        why = reason("cannot look at " + path);
        return false;
    }
    if (!S_ISSOCK(found.st_mode)) {
        why = path + " exists and is not a socket; it is left as it is";
        return false;
    }
    // None means the kernel could not tell, and only then is a connection tried.
    std::optional<bool> listened = someone_listens_on(found);
    if (!listened) {
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0) {
            why = reason("cannot make a socket");
            return false;
        }
        const sockaddr_un address = unix_address(path);
        const int connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // Kept because close() may overwrite errno, and the answer rests on this value.
        const int error = errno;
        close(probe);
        // A full backlog answers EAGAIN at once.
        if (connected == 0 || error == EAGAIN || error == EINPROGRESS) {
            listened = true;
        } else if (error == ECONNREFUSED) {
            // Refused means that the file is there but no socket listens behind it.
            listened = false;
        } else {
            errno = error;
            why = reason("cannot tell whether " + path + " is in use");
            return false;
        }
    }
    if (*listened) {
        why = "another program listens on " + path;
        return false;
    }
    // ENOENT is as good as success: the path is clear, whoever removed the file.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = reason("cannot remove the stale socket " + path);
        return false;
    }
    return true;
}

// Binds `fd` under a fresh name beside `path`, readable and writable by
// this user only; the name, or empty after setting `why`.
std::string bind_beside(int fd, const std::string& path, std::string& why) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        // The tag is four hex digits that change with each attempt. For process 4660 (0x1234) the
        // first name ends in ".1234"; the second adds 7919, giving 12579, and ends in ".3123". The
        // name is thus five characters longer than the path.
        const unsigned tag = (static_cast<unsigned>(getpid()) + static_cast<unsigned>(attempt) * 7919u) & 0xFFFF;
        std::string name = path + ".";
        for (int shift = 12; shift >= 0; shift -= 4) name += DIGITS[(tag >> shift) & 0xF];
        const sockaddr_un address = unix_address(name);
        // bind() creates the file, so its mode is settled here: 0777 without 0177 leaves 0600. The
        // mask belongs to the whole process, so it is put back straight after the call.
        const mode_t before = umask(0177);
        const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int error = errno;
        umask(before);
        if (bound == 0) return name;
        // Only a name already taken is worth another try; any other error would meet the next name
        // too.
        if (error != EADDRINUSE) {
            errno = error;
            why = reason("cannot make the socket " + path);
            return "";
        }
    }
    why = "cannot find a free temporary name beside " + path;
    return "";
}

// Puts the socket at `path`, unless something has appeared there meanwhile.
bool move_into_place(const std::string& from, const std::string& path, std::string& why) {
    // The check for an existing file and the rename are one step in the kernel, so a file that
    // appears after clear_stale_socket() is not overwritten.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link refuses to replace too.
        if (link(from.c_str(), path.c_str()) == 0) {
            // Both names now lead to the same inode; dropping the temporary one leaves the socket
            // at its path.
            unlink(from.c_str());
            return true;
        }
    }
    // Worded before the unlink below, which may change errno.
    why = errno == EEXIST ? path + " appeared while the socket was being made; it is left as it is"
                          : reason("cannot make the socket " + path);
    // The temporary name goes on failure too, so the caller has only the descriptor to close.
    unlink(from.c_str());
    return false;
}

// "127.0.0.1:40112", "[::1]:40112".
std::string peer_of(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = "";
    std::string peer;
    if (from.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        peer.append("[").append(text).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
    } else {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&from);
        inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
        peer.append(text).append(":").append(std::to_string(ntohs(in4->sin_port)));
    }
    return peer;
}

}  // namespace

std::unique_ptr<SocketListener> SocketListener::open(const ListenAddress& address, std::string& why) {
    if (address.kind == ListenAddress::Kind::UNIX) {
        bool held_elsewhere = false;
        // Taken before the path is looked at, so two devices cannot both judge the same socket
        // stale. Every early return below lets it go with this local; success hands it to the
        // listener.
        std::unique_ptr<SocketPathLock> lock = SocketPathLock::take(address.path, held_elsewhere, why);
        if (!lock || !clear_stale_socket(address.path, why)) return nullptr;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = reason("cannot make a socket");
            return nullptr;
        }
        const std::string temporary = bind_beside(fd, address.path, why);
        if (temporary.empty()) {
            close(fd);
            return nullptr;
        }
        if (listen(fd, BACKLOG) != 0) {
            why = reason("cannot listen on " + address.path);
            unlink(temporary.c_str());
            close(fd);
            return nullptr;
        }
        if (!move_into_place(temporary, address.path, why)) {
            close(fd);
            return nullptr;
        }
        std::unique_ptr<SocketListener> listener(new SocketListener(fd, address));
        listener->lock_ = std::move(lock);
        // Device and inode identify the file for the destructor. If it cannot be looked at,
        // made_file_ stays false and the file is left alone.
        struct stat made {};
        if (lstat(address.path.c_str(), &made) == 0) {
            listener->made_file_ = true;
            listener->file_device_ = made.st_dev;
            listener->file_inode_ = made.st_ino;
        }
        return listener;
    }

    const int family = address.ipv6 ? AF_INET6 : AF_INET;
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = reason("cannot make a socket");
        return nullptr;
    }
    const int on = 1;
    // Lets a new run bind the port while connections of an earlier one still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.ipv6) {
        // Without this, listening on "::" could take IPv4 clients as well.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr);
        length = sizeof *in4;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || listen(fd, BACKLOG) != 0) {
        why = reason("cannot listen on " + address.text());
        close(fd);
        return nullptr;
    }
    ListenAddress bound = address;
    // getsockname() reads this as the room available, so it goes back to the full size. Should the
    // call fail, the port asked for is kept.
    length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
        bound.port = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    return std::unique_ptr<SocketListener>(new SocketListener(fd, bound));
}

// The descriptor is closed here unless accept_one() already did so. A file put at the path since
// then differs in device or inode and stays. Members are destroyed after this body, so the path's
// lock is still held during the unlink.
SocketListener::~SocketListener() {
    if (fd_ >= 0) close(fd_);
    if (!made_file_) return;
    struct stat found {};
    if (lstat(bound_.path.c_str(), &found) == 0 && found.st_dev == file_device_ && found.st_ino == file_inode_) {
        unlink(bound_.path.c_str());
    }
}

// Meant to succeed once: afterwards fd_ is -1, which poll() ignores, so a further call would wait
// for a stop alone.
std::unique_ptr<SocketLine> SocketListener::accept_one(const StopPipe& stop, std::string& peer, std::string& why) {
    for (;;) {
        pollfd wait[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        if (poll(wait, 2, -1) < 0 && errno != EINTR) {
            why = reason("cannot wait for the PC");
            return nullptr;
        }
        // Looked at before the connection, so a stop wins when both are ready. `why` is left
        // untouched, which tells a stop from a failure.
        if (stop.requested()) return nullptr;
        if ((wait[0].revents & POLLIN) == 0) continue;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        // The flags apply to the new connection, which on Linux does not inherit them from the
        // listening socket.
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The client gave up before it was taken: wait for the next.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            why = reason("cannot take the connection");
            return nullptr;
        }
        close(fd_);
        // Keeps the destructor from closing this number again, when it may belong to another file.
        fd_ = -1;
        if (bound_.kind != ListenAddress::Kind::UNIX) {
            // One byte and one answer at a time: nothing may wait to be
            // gathered into a larger segment.
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            peer = peer_of(from);
        }
        return std::make_unique<SocketLine>(fd);
    }
}

}  // namespace talverin
