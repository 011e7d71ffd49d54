#pragma once
// What the emulated card writer received, in the words both talverin-sim's
// and talverin-device's reports use.

#include <nlohmann/json.hpp>

#include "device/card_writer.h"

namespace talverin {

// "units" (the first CardAssembler::MOST_UNITS_KEPT, each with its length,
// sum_ok and terminator) and "unit_count", "complete", "violations" (the
// first CardWriter::MOST_VIOLATIONS_KEPT) and "violation_count", and
// "bytes_received".
nlohmann::json received_json(const CardWriter& device);

}  // namespace talverin
