#pragma once
// What every slot's survey stands on: the places and options, what is read
// once for all slots, and the steps both kinds of slot share.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/hosted/device_holders.h"
#include "ports/port_access.h"
#include "ports/slot_report.h"
#include "ports/survey_setup.h"
#include "ports/tty_drivers.h"

namespace talverin::ports {

// The processes that have a slot's node open, found in one pass over /proc
// for all slots.
struct OpenNodes {
    std::vector<struct stat> nodes;
    std::vector<std::vector<OpenBy>> open_by;  // for each of `nodes`

    // The other processes that have `node`'s device open.
    const std::vector<OpenBy>* of(const struct stat& node) const;
};

struct SurveyGround {
    const SurveyPlaces& places;
    const SurveyOptions& options;
    PortAccess& access;
    std::optional<std::vector<TtyDriver>> tty_drivers;  // none: /proc/tty/drivers cannot be read
    OpenNodes open;
};

// A slot's node as it was looked at, before anything opened it.
struct LookedNode {
    std::string path;
    struct stat node;
};

void mark_absent(SlotReport& report, std::string reason, std::string hint = {});

// Marks the slot locked when another process has locked the device as the
// program would find it before opening: a UUCP lock file naming a running
// process, or a flock on the node. Lock files that name no running
// process are noted.
bool locked_if_locked(const SurveyGround& ground, const LookedNode& looked, SlotReport& report);

// Names the processes that have the device open without a lock; true when
// there are any.
bool note_open_elsewhere(const SurveyGround& ground, const LookedNode& looked, SlotReport& report);

// Marks the slot absent when the caller may not open the node for reading
// and writing, with the group hint where joining a group would mend it.
bool absent_if_denied(const SurveyGround& ground, const LookedNode& looked, SlotReport& report);

// Marks the slot absent for an open of the node that failed with `error`.
void mark_open_failed(SlotReport& report, int error, const LookedNode& looked);

}  // namespace talverin::ports
