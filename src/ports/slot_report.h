#pragma once
// What talverin-ports found for one slot of the port table.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/hosted/port_holders.h"
#include "platform/hosted/port_slot_setting.h"

namespace talverin::ports {

enum class SlotState : unsigned char {
    EMPTY,    // set to none
    ABSENT,   // the device cannot be used; `reason` says why
    LOCKED,   // the device is there, but another process has locked it
    PRESENT,  // nothing seen stands in the way of the program's open
};

// One reading of the lines: the modem lines or the status register, or why
// there is none.
struct LineReading {
    std::optional<int> modem;            // TIOCM_* bits
    std::optional<std::uint8_t> status;  // the parallel status register
    std::string from;                    // "TIOCMGET", "/proc/tty/driver/serial", "PPRSTATUS"
    std::string not_read;                // why neither was read

    bool operator==(const LineReading&) const = default;
};

struct SlotReport {
    PortSlotSetting setting;
    SlotState state = SlotState::EMPTY;
    std::string reason;
    std::string hint;
    // Who has locked it, or has it open: the program passes over a locked
    // port and uses one merely open elsewhere.
    std::vector<PortHolder> holders;
    std::vector<std::string> notes;
    bool opened = false;  // the node was opened to look at it

    // Serial slots.
    std::string driver;
    std::optional<bool> low_latency;
    std::optional<unsigned> rx_trig_bytes;
    std::optional<unsigned> latency_timer_ms;

    // Present slots.
    LineReading lines;
};

}  // namespace talverin::ports
