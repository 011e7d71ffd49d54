#include "device_line/line_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace talverin {

InputRead read_waiting(int fd, std::uint8_t* dest, std::size_t room) {
    for (;;) {
        const ssize_t got = ::read(fd, dest, room);
        if (got > 0) return {InputResult::GOT_BYTES, static_cast<std::size_t>(got)};
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {InputResult::NOTHING, 0};
        // The end of a socket, or a tty that was hung up (EIO on a pty whose
        // master is gone).
        return {InputResult::LOST, 0};
    }
}

WriteResult write_one(int fd, std::uint8_t byte, int stop_fd) {
    for (;;) {
        // send() so that a closed socket gives EPIPE rather than SIGPIPE.
        ssize_t wrote = ::send(fd, &byte, 1, MSG_NOSIGNAL);
        if (wrote < 0 && errno == ENOTSOCK) wrote = ::write(fd, &byte, 1);
        if (wrote == 1) return WriteResult::WRITTEN;
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return WriteResult::LOST;
        pollfd wait[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
        if (poll(wait, 2, -1) < 0 && errno != EINTR) return WriteResult::LOST;
        if ((wait[1].revents & POLLIN) != 0) return WriteResult::STOPPED;
    }
}

WriteResult write_all(int fd, const std::uint8_t* bytes, std::size_t count, int stop_fd) {
    while (count > 0) {
        const ssize_t wrote = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (wrote > 0) {
            bytes += wrote;
            count -= static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return WriteResult::LOST;
        pollfd wait[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
        if (poll(wait, 2, -1) < 0 && errno != EINTR) return WriteResult::LOST;
        if ((wait[1].revents & POLLIN) != 0) return WriteResult::STOPPED;
    }
    return WriteResult::WRITTEN;
}

}  // namespace talverin
