/*
 * Works out which device a port slot stands for, from the environment or a default built from the
 * slot number.
 */
#include "platform/hosted/port_slot_setting.h"

#include <strings.h>

#include <cstdlib>

namespace talverin {

PortSlotSetting port_slot_setting(PortKind kind, unsigned slot) {
    const bool serial = kind == PortKind::SERIAL;
    PortSlotSetting setting;
    setting.kind = kind;
    // Slot 0 gives COM1 and TALVERIN_COM1, but /dev/ttyS0: names count from 1, default devices
    // from 0.
    setting.name = (serial ? "COM" : "LPT") + std::to_string(slot + 1);
    setting.variable = "TALVERIN_" + setting.name;
    const char* value = std::getenv(setting.variable.c_str());
    setting.from_environment = value != nullptr && *value != '\0';
    if (!setting.from_environment) {
        setting.path = (serial ? "/dev/ttyS" : "/dev/parport") + std::to_string(slot);
    } else if (strcasecmp(value, "none") != 0) {
        setting.path = value;
    }
    return setting;
}

}  // namespace talverin
