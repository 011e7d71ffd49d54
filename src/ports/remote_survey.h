#pragma once
// A slot naming a serial server, rfc2217://HOST:PORT: whether it can be
// reached, what it answered to COM-PORT-OPTION and the lines it reports.
// Looking means connecting and opening the port as the program does; the
// server's port is put back as it was found when the look ends.

#include <string>

#include "ports/slot_report.h"

namespace talverin::ports {

void survey_remote(const std::string& path, SlotReport& report);

}  // namespace talverin::ports
