#pragma once
// The JSON report talverin-sim writes after a run.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/virtual/virtual_pc.h"

namespace talverin {

nlohmann::json sim_report(const VirtualPc& pc, std::uint8_t exit_code);

}  // namespace talverin
