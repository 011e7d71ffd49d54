#include "platform/hosted/port_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/hosted/device_holders.h"

namespace talverin {

std::optional<std::string> lock_refusal(const std::string& path, const struct stat& node,
                                        const LockPlaces& places) {
    std::vector<PortHolder> holders = lock_file_holders(path, places);
    // /proc/locks is consulted only when no lock file names a running process.
    if (holders.empty()) holders = flock_holders(node, places);
    if (holders.empty()) return std::nullopt;
    return holders_text(holders);
}

std::optional<std::string> take_port_lock(int fd, const struct stat& node, const LockPlaces& places) {
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno != EWOULDBLOCK) return std::nullopt;
    // Taken since it was looked for, or held for us through a descriptor
    // this process was given.
    if (own_descriptor_holds_flock(places.proc_root, node, fd)) return std::nullopt;
    std::vector<PortHolder> holders = flock_holders(node, places);
    if (holders.empty()) holders.push_back({HoldKind::FLOCK, 0, {}, {}, {}});
    return holders_text(holders);
}

std::string open_elsewhere(const struct stat& node, const LockPlaces& places) {
    // One node is asked about, so front() is its list.
    const std::vector<std::vector<OpenBy>> open = processes_holding(places.proc_root, {node}, getpid());
    std::vector<PortHolder> holders;
    for (const OpenBy& other : open.front()) {
        // It holds the program's own lock with it.
        if (!other.with_flock) holders.push_back(open_holder(other.pid, places.proc_root));
    }
    return holders_text(holders);
}

}  // namespace talverin
