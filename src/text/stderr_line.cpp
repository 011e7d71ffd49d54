#include "text/stderr_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace talverin {

bool write_stderr_line(const std::string& line) {
    const std::string whole = line + "\n";
    std::size_t done = 0;
    while (done < whole.size()) {
        const ssize_t wrote = ::write(STDERR_FILENO, whole.data() + done, whole.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A stderr shared with a program that made it non-blocking.
            pollfd ready{STDERR_FILENO, POLLOUT, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace talverin
