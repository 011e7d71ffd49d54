/*
 * Settles a parallel slot by a chain of checks, from those that leave the node closed to the one
 * that claims the port. Each failed check ends the survey with no reader. A slot that passes them
 * gets a ParallelLineReader, whose first reading fills the report and can still turn the slot
 * absent. The same reader then serves later readings, and goes through the driver check and the
 * open afresh for each.
 */
#include "ports/parallel_survey.h"

#include <linux/major.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "platform/hosted/port_hints.h"
#include "ports/parport_users.h"
#include "ports/survey_texts.h"

namespace talverin::ports {
namespace {

// The driver that uses the port: the registered one, else the claimant.
std::string user_of(const ParportUsers& users) {
    // Called only when in_use() holds, so with nothing registered `active` is a driver's name and
    // not "none".
    return users.registered.empty() ? users.active : users.registered.front();
}

std::string held_reason(const std::string& user) {
    if (user == "lp") return PRINTER_DRIVER;
    if (user.starts_with("ppdev")) return "held by another program through ppdev (" + user + ")";
    return "held by the kernel driver " + user;
}

// Keeps the path and device number, not an open handle, so nothing is held between readings. The
// PortAccess is kept by reference and must outlive the reader.
class ParallelLineReader final : public LineReader {
public:
    ParallelLineReader(PortAccess& access, LookedNode looked, std::string proc_root)
        : access_(access), looked_(std::move(looked)), proc_root_(std::move(proc_root)) {}

    LineReading read() override {
        const ParportUsers users = parport_users(proc_root_, minor(looked_.node.st_rdev));
        if (users.known != ParportUsers::Known::SHOWN) return not_read(PARPORT_UNSEEN);
        // Asked for each reading, because a driver may have come to the port since the last one;
        // claiming then could wait for it.
        if (users.in_use()) return not_read(held_reason(user_of(users)) + " now, so it is not claimed");
        const Opened<PpdevHandle> opened = access_.open_ppdev(looked_.path, looked_.node.st_rdev);
        if (!opened.handle) {
            return not_read(opened.changed ? std::string(CHANGED)
                                           : std::string("cannot be opened: ") + std::strerror(opened.error));
        }
        const PpdevHandle::Status status = opened.handle->read_status();
        // Set to 0 by a reading that succeeds. The returns above leave it alone, so it tells of
        // the last claim tried, not of the last call.
        claim_error_ = status.error;
        if (!status.value) return not_read(std::string("cannot be claimed: ") + std::strerror(status.error));
        return {std::nullopt, status.value, FROM_PPRSTATUS, {}};
    }

    // The error the last claim failed with, or 0.
    int claim_error() const { return claim_error_; }

private:
    static LineReading not_read(std::string why) { return {std::nullopt, std::nullopt, {}, std::move(why)}; }

    PortAccess& access_;
    LookedNode looked_;
    std::string proc_root_;
    int claim_error_ = 0;
};

}  // namespace

std::unique_ptr<LineReader> survey_parallel(const SurveyGround& ground, const LookedNode& looked, SlotReport& report) {
    // Any other driver's node may do things when opened: only ppdev's is.
    if (major(looked.node.st_rdev) != PP_MAJOR) {
        mark_absent(report, NOT_PPDEV);
        return nullptr;
    }
    if (locked_if_locked(ground, looked, report)) return nullptr;
    if (absent_if_denied(ground, looked, report)) return nullptr;
    const ParportUsers users = parport_users(ground.places.proc_root, minor(looked.node.st_rdev));
    // Only a tree that lacks this port settles the slot. With no tree at all the survey goes on,
    // and the port can still be found present, though its lines stay unread.
    if (users.known == ParportUsers::Known::NO_SUCH_PORT) {
        mark_absent(report, NO_DEVICE);
        return nullptr;
    }
    if (users.in_use()) {
        const std::string user = user_of(users);
        mark_absent(report, held_reason(user), user == "lp" ? printer_driver_hint(ground.places.sysfs_root) : "");
        return nullptr;
    }
    // The program uses a port another program merely has open; a claim
    // here could be in that one's way.
    if (note_open_elsewhere(ground, looked, report)) {
        // Present, but with no reader, so a watch leaves this port alone too.
        report.state = SlotState::PRESENT;
        report.lines.not_read = NOT_CLAIMED_OPEN_ELSEWHERE;
        return nullptr;
    }

    Opened<PpdevHandle> opened = ground.access.open_ppdev(looked.path, looked.node.st_rdev);
    if (opened.changed) {
        mark_absent(report, CHANGED);
        return nullptr;
    }
    if (!opened.handle) {
        mark_open_failed(report, opened.error, looked);
        return nullptr;
    }
    report.opened = true;
    const int modes_error = opened.handle->modes_error();
    // Closed before the reader below opens the node for itself, so the survey does not hold it
    // twice.
    opened.handle.reset();
    // These two errors mean that the node does not know the ppdev call, so it is told as the wrong
    // kind of device; other errors are told as a failed open.
    if (modes_error == ENOTTY || modes_error == EINVAL) {
        mark_absent(report, NOT_PPDEV);
        return nullptr;
    }
    if (modes_error != 0) {
        mark_open_failed(report, modes_error, looked);
        return nullptr;
    }
    report.state = SlotState::PRESENT;
    // Who uses the port cannot be seen, so it is not claimed. The reader would refuse each time
    // for the same reason, so none is made.
    if (users.known != ParportUsers::Known::SHOWN) {
        report.lines.not_read = PARPORT_UNSEEN;
        return nullptr;
    }
    auto reader = std::make_unique<ParallelLineReader>(ground.access, looked, ground.places.proc_root);
    report.lines = reader->read();
    // The port looked free, yet the claim was refused: another program
    // took it exclusively meanwhile (ppdev's ENXIO) or holds it.
    if (reader->claim_error() == ENXIO || reader->claim_error() == EBUSY) {
        // The failed reading is dropped, as the slot is now absent. After other failures the slot
        // stays present and keeps its reader, so a later reading can still succeed.
        report.lines = {};
        mark_absent(report, BUSY_EXCLUSIVE);
        return nullptr;
    }
    return reader;
}

}  // namespace talverin::ports
