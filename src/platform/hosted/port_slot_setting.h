#pragma once
// The device a slot of the hosted port table names: /dev/ttyS0..3 for
// COM1..COM4 and /dev/parport0..3 for LPT1..LPT4, unless TALVERIN_COMn or
// TALVERIN_LPTn names another one or "none" (in any case), which empties
// the slot. An empty variable counts as unset.

#include <optional>
#include <string>

namespace talverin {

enum class PortKind : unsigned char { SERIAL, PARALLEL };

struct PortSlotSetting {
    PortKind kind = PortKind::SERIAL;
    std::string name;                 // "COM1"
    std::string variable;             // "TALVERIN_COM1"
    std::optional<std::string> path;  // none: the slot is set to none
    bool from_environment = false;
};

// `slot` counts from 0.
PortSlotSetting port_slot_setting(PortKind kind, unsigned slot);

}  // namespace talverin
