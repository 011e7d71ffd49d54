#pragma once
// What the emulated card writer received, in the words both talverin-sim's
// and talverin-device's reports use.

#include <nlohmann/json.hpp>

#include "device/card_writer.h"

namespace talverin {

// "units" (each with its length, sum_ok and terminator), "complete",
// "violations" and "bytes_received".
nlohmann::json received_json(const CardWriter& device);

}  // namespace talverin
