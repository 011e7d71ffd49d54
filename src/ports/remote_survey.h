#pragma once
// A slot naming a serial server, rfc2217://HOST:PORT: whether it can be
// reached, what it answered to COM-PORT-OPTION and the lines it reports.
// Looking means connecting and opening the port as the program does; the
// server's port is put back as it was found when the look ends, which for
// a present slot is when its reader goes (talverin-ports --watch reads the
// lines again through the connection it holds).

#include <memory>
#include <string>

#include "ports/line_reader.h"
#include "ports/slot_report.h"

namespace talverin::ports {

std::unique_ptr<LineReader> survey_remote(const std::string& path, SlotReport& report);

}  // namespace talverin::ports
