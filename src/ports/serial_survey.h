#pragma once
// A serial slot as talverin-ports sees it, once its node is known to be a
// character device that no earlier slot holds.
//
// The kernel raises a serial port's DTR and RTS whenever a tty of it is
// opened (unless its speed is 0), even when it is already open, so a port
// with modem lines is opened only with SurveyOptions::open_serial, and
// never while another program holds it. Where serial_core's proc file
// shows its lines (root, 8250-family UARTs) they are read from there
// instead, without opening anything. A pseudo-terminal or console, which
// has no lines to raise, is opened.

#include <memory>

#include "ports/line_reader.h"
#include "ports/survey_ground.h"

namespace talverin::ports {

// Fills `report`; returns what reads the lines again, if anything does.
std::unique_ptr<LineReader> survey_serial(const SurveyGround& ground, const LookedNode& looked, SlotReport& report);

}  // namespace talverin::ports
