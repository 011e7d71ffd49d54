/*
 * Asks the kernel over netlink for the listening unix sockets and looks for one bound to a given
 * file. someone_listens_on() sends one dump request and reads messages until the closing one;
 * bound_to() compares each message's inode and device with the file's. A failure on the way gives
 * none, not false, so the caller can find out by other means.
 */
#include "device_line/unix_listeners.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace talverin {
namespace {

// The state a listening unix socket reports (TCP_LISTEN).
constexpr unsigned LISTENING = 10;

// The kernel gives a file system's device number in its own form: the
// minor number in the low 20 bits.
dev_t from_kernel(std::uint32_t device) { return makedev(device >> 20, device & 0xFFFFF); }

// Closes the netlink socket on each of the many ways out of the query.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Whether the listener that `message` describes is bound to that file.
bool bound_to(const nlmsghdr* message, const struct stat& file) {
    const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
    // What is left for attributes: a 44-byte message, less 16 of netlink header and 16 of
    // unix_diag_msg, leaves 12, room for one file attribute of 4 + 8.
    int left = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *diag));
    for (auto* attribute = reinterpret_cast<const rtattr*>(diag + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        // A payload too short for the copy below is passed over. A listener without a file, such
        // as one with an abstract name, has no such attribute and matches nothing.
        if (attribute->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(attribute) < sizeof(unix_diag_vfs)) continue;
        unix_diag_vfs vfs{};
        std::memcpy(&vfs, RTA_DATA(attribute), sizeof vfs);
        return vfs.udiag_vfs_ino == file.st_ino && from_kernel(vfs.udiag_vfs_dev) == file.st_dev;
    }
    return false;
}

}  // namespace

std::optional<bool> someone_listens_on(const struct stat& socket_file) {
    const Fd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::nullopt;
    // The kernel answers at once; this only bounds a kernel that does not.
    const timeval bound{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.header.nlmsg_seq = 1;
    ask.request.sdiag_family = AF_UNIX;
    // A mask with one bit for each state: 1 << 10 asks for listeners alone.
    ask.request.udiag_states = 1u << LISTENING;
    ask.request.udiag_show = UDIAG_SHOW_VFS;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[32768];
    bool found = false;
    for (;;) {
        const ssize_t got = recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // A timeout ends here too. Part of a list cannot prove that nobody listens.
        if (got <= 0) return std::nullopt;
        int left = static_cast<int>(got);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            // Only the end of the dump settles the answer; an error before it gives none, even
            // after a match.
            if (message->nlmsg_type == NLMSG_DONE) return found;
            if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY && bound_to(message, socket_file)) found = true;
        }
    }
}

}  // namespace talverin
