/*
 * Opens the lock file beside a socket path, checks that it is a regular file and locks it, without
 * waiting for another holder. Each failure closes what was opened and says why; only a lock
 * already held sets `held_elsewhere`.
 */
#include "device_line/socket_path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talverin {

std::unique_ptr<SocketPathLock> SocketPathLock::take(const std::string& socket_path, bool& held_elsewhere,
                                                     std::string& why) {
    held_elsewhere = false;
    const std::string path = lock_path(socket_path);
    // Read-only is enough for flock; never through a link, and without
    // waiting on a FIFO someone put there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        why = errno == ELOOP ? path + " is a symbolic link; it is left as it is"
                             : "cannot open the lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat found {};
    // Asked of the open descriptor, not the path, so the file checked is the file locked.
    if (fstat(fd, &found) != 0 || !S_ISREG(found.st_mode)) {
        close(fd);
        why = path + " exists and is not a regular file; it is left as it is";
        return nullptr;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            held_elsewhere = true;
            why = "another talverin-device is serving " + socket_path;
        } else {
            why = "cannot lock " + path + ": " + std::strerror(error);
        }
        return nullptr;
    }
    return std::unique_ptr<SocketPathLock>(new SocketPathLock(fd));
}

// Closing the last descriptor lets the flock go. The kernel does the same for a killed process, so
// a lock file left behind does not block the next run.
SocketPathLock::~SocketPathLock() { close(fd_); }

}  // namespace talverin
