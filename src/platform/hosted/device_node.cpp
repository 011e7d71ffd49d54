/*
 * Looks at the path with stat, lets the caller turn the node away, opens it, then checks that the
 * descriptor is of the node first looked at. A failure yields fd -1 with its kind and reason. On
 * success the caller owns the descriptor and must close it.
 */
#include "platform/hosted/device_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hosted/port_hints.h"

namespace talverin {
namespace {

OpenedNode failed(NodeFailure failure, std::string reason, std::string hint = {}) {
    return OpenedNode{-1, 0, failure, std::move(reason), std::move(hint), {}};
}

// EACCES and EBUSY, for instance, end as REFUSED.
NodeFailure failure_of_open(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return NodeFailure::MISSING;
    case ENXIO:
    case ENODEV:
    case EIO:
        return NodeFailure::NO_HARDWARE;
    default:
        return NodeFailure::REFUSED;
    }
}

}  // namespace

OpenedNode open_character_device(const std::string& path,
                                 const std::function<std::optional<std::string>(const struct stat&)>& refuse) {
    // Looked at before opening: opening some nodes (a FIFO, a tape) does
    // something by itself.
    struct stat node {};
    if (stat(path.c_str(), &node) != 0) {
        const int error = errno;
        return failed(failure_of_open(error), std::strerror(error));
    }
    if (!S_ISCHR(node.st_mode)) return failed(NodeFailure::REFUSED, "not a character device");
    if (refuse) {
        if (auto reason = refuse(node)) return failed(NodeFailure::REFUSED, std::move(*reason));
    }
    // Without O_NONBLOCK the open of a tty may wait for carrier.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, since the calls that follow may change errno.
        const int error = errno;
        const bool denied = error == EACCES || error == EPERM;
        return failed(failure_of_open(error), std::strerror(error), denied ? group_permission_hint(path, node) : "");
    }
    // The path may lead to another node by now, which `refuse` has not seen. Inode and file system
    // are compared too, so a new node with the old device number is also turned away.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != node.st_rdev ||
        opened.st_dev != node.st_dev || opened.st_ino != node.st_ino) {
        close(fd);
        return failed(NodeFailure::REFUSED, "changed while being opened");
    }
    return OpenedNode{fd, node.st_rdev, NodeFailure::NONE, {}, {}, opened};
}

}  // namespace talverin
