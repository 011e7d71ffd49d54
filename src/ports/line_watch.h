#pragma once
// talverin-ports --watch: the slots' lines read again and again, so that a
// user can plug a cable in and see its lines change. Only the lines are
// read again; all else stands as the survey found it.

#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

#include "ports/port_survey.h"

namespace talverin::ports {

inline constexpr std::chrono::milliseconds WATCH_INTERVAL{100};

struct WatchSeams {
    std::function<bool()> stopped;
    // Sleeps, cut short by a signal.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Until `stopped`: on a terminal the whole table, redrawn in place each
// time a line has changed; anywhere else the table once, then a line
// "COM1 lines ..." for each change.
void watch_lines(std::vector<SurveyedSlot>& slots, std::ostream& out, bool terminal, const WatchSeams& seams);

}  // namespace talverin::ports
