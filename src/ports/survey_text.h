#pragma once
// talverin-ports' plain text: one block per slot, blocks apart by a blank
// line. A block's first line names the slot and its device, and where the
// device came from; each further line, indented, one fact. What comes
// from the host is shown escaped (text/shown_bytes.h): no value can write
// to the terminal.

#include <string>
#include <vector>

#include "ports/port_survey.h"

namespace talverin::ports {

std::string slot_text(const SlotReport& report);
std::string survey_text(const std::vector<SurveyedSlot>& slots);

// A present slot's line states: "lines (TIOCMGET): CTS on, ..." or
// "lines not read: why", escaped; empty for any other slot.
std::string lines_text(const SlotReport& report);

}  // namespace talverin::ports
