#pragma once
// The hosted port table as talverin-ports shows it: for each slot its
// device and where that came from, present or why not, what the kernel
// shows of the port, and its lines. Nothing is changed and nothing is
// taken from another program (serial_survey.h and parallel_survey.h say
// what opening and reading costs).

#include <memory>
#include <vector>

#include "platform/hosted/port_slot_setting.h"
#include "ports/line_reader.h"
#include "ports/port_access.h"
#include "ports/slot_report.h"
#include "ports/survey_setup.h"

namespace talverin::ports {

struct SurveyedSlot {
    SlotReport report;
    std::unique_ptr<LineReader> reader;  // null: nothing to read again
};

// COM1..COM4, then LPT1..LPT4, as the environment sets them.
std::vector<PortSlotSetting> port_table_settings();

// In the order given. A device that fills an earlier slot of the same kind
// is "already" that slot's in a later one, as the program's table refuses
// it, and is not opened again.
std::vector<SurveyedSlot> survey_ports(const std::vector<PortSlotSetting>& settings, const SurveyPlaces& places,
                                       const SurveyOptions& options, PortAccess& access);

}  // namespace talverin::ports
