#pragma once
// The flock locks /proc/locks lists: it shows every process's, to any
// user, each as its file's file system and inode, and the PID of the
// process that took it.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace talverin {

// The PIDs that `text`, as /proc/locks reads, gives for flock locks held
// on the file `node` (its st_dev and st_ino), in the order listed; a
// process waiting for one is not listed. 0 stands for a holder the kernel
// does not show here (gone, or in another PID namespace).
std::vector<pid_t> flock_pids_in(std::string_view text, const struct stat& node);

// The same from <proc_root>/locks; none when it cannot be read.
std::vector<pid_t> flock_pids(const std::string& proc_root, const struct stat& node);

}  // namespace talverin
