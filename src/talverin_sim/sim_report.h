#pragma once
// The JSON report talverin-sim writes after a run.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/virtual/virtual_pc.h"
#include "card_writer_front/sim_output_file.h"

namespace talverin {

nlohmann::json sim_report(const VirtualPc& pc, std::uint8_t exit_code);

// The report into `file`, with the code the sim ends with, built only when
// the file was asked for: on a tree of many files it is most of the run's
// allocations. False as SimOutputFile::write.
bool write_sim_report(SimOutputFile& file, const VirtualPc& pc, std::uint8_t exit_code, int sim_exit_code);

}  // namespace talverin
