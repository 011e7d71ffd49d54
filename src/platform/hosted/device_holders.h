#pragma once
// Which processes hold a device node open, from their open files in /proc,
// as fuser finds them. Root sees every process; any other user only their
// own, so a port another user holds is found only if a lock says so or,
// when held exclusively, by the open that it refuses.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace talverin {

// Whether two nodes, as stat gives them, are one device. A device number
// names one device on the whole machine, but for a pseudo-terminal's: each
// devpts instance (a container's, a sandbox's) numbers its own from 0, so
// there the file system must be the same too.
bool same_device(const struct stat& a, const struct stat& b);

struct OpenBy {
    pid_t pid = 0;
    // One of its descriptors of the node holds a flock: it shares the
    // lock's open file, as a child does that inherited it.
    bool with_flock = false;

    bool operator==(const OpenBy&) const = default;
};

// For each of `nodes`, the processes but `self` that have its device open,
// in increasing PID order. `proc_root` is "/proc" but for tests.
std::vector<std::vector<OpenBy>> processes_holding(const std::string& proc_root,
                                                   const std::vector<struct stat>& nodes, pid_t self);

// Whether a descriptor of this process other than `except_fd` has the file
// `node` open and holds a flock on it.
bool own_descriptor_holds_flock(const std::string& proc_root, const struct stat& node, int except_fd = -1);

}  // namespace talverin
