#pragma once
// What talverin-sim writes after a run: the card image, the wire bytes and a
// JSON report of the run.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/virtual/virtual_pc.h"

namespace talverin {

nlohmann::json sim_report(const VirtualPc& pc, std::uint8_t exit_code);

// Writes the file whole or reports on stderr; false when it could not.
bool write_sim_file(const std::string& path, const std::string& bytes);

}  // namespace talverin
