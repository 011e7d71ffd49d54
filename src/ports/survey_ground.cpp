/*
 * Turns what the system says about a node into the state, reason and holders of a SlotReport. A
 * true result from locked_if_locked or absent_if_denied means the slot's state is settled, while
 * note_open_elsewhere only adds holders and leaves the state to its caller.
 */
#include "ports/survey_ground.h"

#include <cerrno>
#include <cstring>

#include "platform/hosted/port_hints.h"
#include "ports/survey_texts.h"

namespace talverin::ports {

// Reason and hint are replaced together, so an older hint cannot stay beside a new reason. Holders
// and notes are kept.
void mark_absent(SlotReport& report, std::string reason, std::string hint) {
    report.state = SlotState::ABSENT;
    report.reason = std::move(reason);
    report.hint = std::move(hint);
}

// `nodes` and `open_by` are matched by index and must stay the same length. The first node of the
// same device answers, whichever path named it; null means no node matched.
const std::vector<OpenBy>* OpenNodes::of(const struct stat& node) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (same_device(nodes[i], node)) return &open_by[i];
    }
    return nullptr;
}

bool locked_if_locked(const SurveyGround& ground, const LookedNode& looked, SlotReport& report) {
    const LockPlaces locks = ground.places.locks();
    // May add notes to the report even when no holder is found and the slot goes on as unlocked.
    std::vector<PortHolder> holders = lock_file_holders(looked.path, locks, &report.notes);
    for (PortHolder& holder : flock_holders(looked.node, locks)) holders.push_back(std::move(holder));
    if (holders.empty()) return false;
    report.state = SlotState::LOCKED;
    report.holders = std::move(holders);
    return true;
}

bool note_open_elsewhere(const SurveyGround& ground, const LookedNode& looked, SlotReport& report) {
    const std::vector<OpenBy>* open = ground.open.of(looked.node);
    if (open == nullptr || open->empty()) return false;
    for (const OpenBy& other : *open) report.holders.push_back(open_holder(other.pid, ground.places.proc_root));
    return true;
}

bool absent_if_denied(const SurveyGround& ground, const LookedNode& looked, SlotReport& report) {
    const int error = ground.access.access_error(looked.path);
    // Only a refusal counts here; any other error leaves the report untouched.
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
