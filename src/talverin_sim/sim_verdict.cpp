#include "talverin_sim/sim_verdict.h"

namespace talverin {

// A violation fails the run whatever the program's code: that code says how
// the program ended, not whether what it sent was sound, and a run stopped
// with Ctrl-Break or an error may well have sent a malformed stream first.
// An incomplete card fails the run only when the program claims completion:
// after Ctrl-Break (1) or an error (255) the program's own code already says
// the card was not written, and a device told to stall is only ever left by
// Ctrl-Break.
std::vector<std::string> device_faults(const CardWriter* device, std::uint8_t program_code) {
    std::vector<std::string> reasons;
    if (!device) return reasons;
    for (const std::string& violation : device->violations()) {
        reasons.push_back("the device found the stream faulty: " + violation);
    }
    if (device->violation_count() > device->violations().size()) {
        reasons.push_back("the device found " + std::to_string(device->violation_count() - device->violations().size()) +
                          " more faults, counted, not kept");
    }
    if (program_code == 0 && !device->card().complete()) {
        reasons.push_back("the program reported completion, but the device holds no complete card: " +
                          device->card().missing());
    }
    return reasons;
}

}  // namespace talverin
