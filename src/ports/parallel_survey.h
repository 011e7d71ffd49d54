#pragma once
// A parallel slot as talverin-ports sees it, once its node is known to be
// a character device that no earlier slot holds.
//
// Only a ppdev node is opened, which by itself does nothing to the port.
// Its status lines need the port claimed: it is claimed without PPEXCL,
// PPRSTATUS read and the port released and closed at once, each reading
// anew, and never while another driver uses the port (lp, another
// program's ppdev) or when that cannot be seen.

#include <memory>

#include "ports/line_reader.h"
#include "ports/survey_ground.h"

namespace talverin::ports {

// Fills `report`; returns what reads the lines again, if anything does.
std::unique_ptr<LineReader> survey_parallel(const SurveyGround& ground, const LookedNode& looked, SlotReport& report);

}  // namespace talverin::ports
