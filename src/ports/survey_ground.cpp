#include "ports/survey_ground.h"

#include <cerrno>
#include <cstring>

#include "platform/hosted/port_hints.h"
#include "ports/lock_files.h"
#include "ports/proc_process.h"
#include "ports/survey_texts.h"

namespace talverin::ports {

void mark_absent(SlotReport& report, std::string reason, std::string hint) {
    report.state = SlotState::ABSENT;
    report.reason = std::move(reason);
    report.hint = std::move(hint);
}

bool absent_if_held(const SurveyGround& ground, const LookedNode& looked, SlotReport& report) {
    const std::string& proc = ground.places.proc_root;
    for (const LockFile& lock : find_lock_files(ground.places.lock_dirs, lock_file_names(looked.path), proc)) {
        if (lock.running) {
            report.holders.push_back({*lock.pid, process_name(proc, *lock.pid), lock.path});
        } else if (lock.pid) {
            report.notes.push_back("stale lock file " + lock.path + ": PID " + std::to_string(*lock.pid) +
                                   " is not running");
        } else {
            report.notes.push_back("lock file " + lock.path + " gives no PID");
        }
    }
    const auto open = ground.open_by.find(looked.node.st_rdev);
    if (open != ground.open_by.end()) {
        for (const pid_t pid : open->second) {
            bool listed = false;
            for (const Holder& holder : report.holders) listed = listed || holder.pid == pid;
            if (!listed) report.holders.push_back({pid, process_name(proc, pid), {}});
        }
    }
    if (report.holders.empty()) return false;
    mark_absent(report, BUSY_IN_USE);
    return true;
}

bool absent_if_denied(const SurveyGround& ground, const LookedNode& looked, SlotReport& report) {
    const int error = ground.access.access_error(looked.path);
    if (error != EACCES && error != EPERM) return false;
    mark_absent(report, PERMISSION_DENIED, group_permission_hint(looked.path, looked.node));
    return true;
}

void mark_open_failed(SlotReport& report, int error, const LookedNode& looked) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            mark_absent(report, NO_SUCH_NODE);
            return;
        case ENXIO:
        case ENODEV:
        case EIO:
            mark_absent(report, NO_DEVICE);
            return;
        case EBUSY:
            mark_absent(report, BUSY_EXCLUSIVE);
            return;
        case EACCES:
        case EPERM:
            mark_absent(report, PERMISSION_DENIED, group_permission_hint(looked.path, looked.node));
            return;
        default:
            mark_absent(report, std::strerror(error));
    }
}

}  // namespace talverin::ports
