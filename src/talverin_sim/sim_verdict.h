#pragma once
// Whether the emulated device backs up the way the program ended: the
// reasons talverin-sim fails a run (exit 4) that the device found faulty.

#include <cstdint>
#include <string>
#include <vector>

#include "device/card_writer.h"

namespace talverin {

// One line per reason, without a prefix; empty when the device has nothing
// against the run. `device` is null when none was attached.
std::vector<std::string> device_faults(const CardWriter* device, std::uint8_t program_code);

}  // namespace talverin
