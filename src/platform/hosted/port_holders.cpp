#include "platform/hosted/port_holders.h"

#include <pwd.h>
#include <unistd.h>

#include "platform/hosted/device_holders.h"
#include "platform/hosted/proc_locks.h"
#include "platform/hosted/proc_process.h"

namespace talverin {
namespace {

std::string process_text(const PortHolder& holder) {
    if (!holder.unreadable_lock_owner.empty()) return "a process of user " + holder.unreadable_lock_owner;
    if (holder.pid == 0) return "another process";
    std::string text = "process " + std::to_string(holder.pid);
    if (!holder.name.empty()) text += " (" + holder.name + ")";
    return text;
}

// A user's name, or else the number.
std::string user_text(uid_t uid) {
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

}  // namespace

std::string holder_text(const PortHolder& holder) {
    switch (holder.kind) {
        case HoldKind::LOCK_FILE:
            return "locked by " + process_text(holder) + ", lock file " + holder.lock_file +
                   (holder.unreadable_lock_owner.empty() ? "" : " (cannot read its PID)");
        case HoldKind::FLOCK:
            return "locked by " + process_text(holder);
        case HoldKind::OPEN:
            return "also open in " + process_text(holder);
    }
    return {};
}

std::string holders_text(const std::vector<PortHolder>& holders) {
    std::string text;
    for (const PortHolder& holder : holders) {
        if (!text.empty()) text += "; ";
        text += holder_text(holder);
    }
    return text;
}

std::vector<PortHolder> lock_file_holders(const std::string& path, const LockPlaces& places,
                                          std::vector<std::string>* stale) {
    const std::string& proc = places.proc_root;
    std::vector<PortHolder> holders;
    for (const LockFile& lock : find_lock_files(places.lock_dirs, lock_file_names(path), proc)) {
        // Our own: the program, or whoever made it for the program and
        // then became it, holds the port.
        if (lock.pid && *lock.pid == getpid()) continue;
        if (lock.unreadable_owner) {
            // Another user's, most likely: whether its process runs cannot
            // be told, and a live lock is not to be passed over.
            holders.push_back({HoldKind::LOCK_FILE, 0, {}, lock.path, user_text(*lock.unreadable_owner)});
        } else if (lock.running) {
            holders.push_back({HoldKind::LOCK_FILE, *lock.pid, process_name(proc, *lock.pid), lock.path, {}});
        } else if (stale != nullptr && lock.pid) {
            stale->push_back("stale lock file " + lock.path + ": PID " + std::to_string(*lock.pid) +
                             " is not running");
        } else if (stale != nullptr) {
            stale->push_back("lock file " + lock.path + " gives no PID");
        }
    }
    return holders;
}

std::vector<PortHolder> flock_holders(const struct stat& node, const LockPlaces& places) {
    const std::string& proc = places.proc_root;
    const std::vector<pid_t> pids = flock_pids(proc, node);
    if (pids.empty() || own_descriptor_holds_flock(proc, node)) return {};
    std::vector<PortHolder> holders;
    for (const pid_t pid : pids) {
        // A PID that no longer runs took the lock and left it to a child.
        if (pid == 0 || !process_exists(proc, pid)) continue;
        bool listed = false;
        for (const PortHolder& each : holders) listed = listed || each.pid == pid;
        if (!listed) holders.push_back({HoldKind::FLOCK, pid, process_name(proc, pid), {}, {}});
    }
    if (holders.empty()) holders.push_back({HoldKind::FLOCK, 0, {}, {}, {}});
    return holders;
}

PortHolder open_holder(pid_t pid, const std::string& proc_root) {
    return {HoldKind::OPEN, pid, process_name(proc_root, pid), {}, {}};
}

}  // namespace talverin
