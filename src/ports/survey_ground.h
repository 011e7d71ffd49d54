#pragma once
// What every slot's survey stands on: the places and options, what is read
// once for all slots, and the steps both kinds of slot share.

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ports/port_access.h"
#include "ports/slot_report.h"
#include "ports/survey_setup.h"
#include "ports/tty_drivers.h"

namespace talverin::ports {

struct SurveyGround {
    const SurveyPlaces& places;
    const SurveyOptions& options;
    PortAccess& access;
    std::optional<std::vector<TtyDriver>> tty_drivers;  // none: /proc/tty/drivers cannot be read
    std::map<dev_t, std::vector<pid_t>> open_by;        // other processes with a slot's device open
};

// A slot's node as it was looked at, before anything opened it.
struct LookedNode {
    std::string path;
    struct stat node;
};

void mark_absent(SlotReport& report, std::string reason, std::string hint = {});

// Marks the slot absent, busy, when a running process holds the device:
// one a lock file names, or one that has it open. Lock files that name no
// running process are noted.
bool absent_if_held(const SurveyGround& ground, const LookedNode& looked, SlotReport& report);

// Marks the slot absent when the caller may not open the node for reading
// and writing, with the group hint where joining a group would mend it.
bool absent_if_denied(const SurveyGround& ground, const LookedNode& looked, SlotReport& report);

// Marks the slot absent for an open of the node that failed with `error`.
void mark_open_failed(SlotReport& report, int error, const LookedNode& looked);

}  // namespace talverin::ports
