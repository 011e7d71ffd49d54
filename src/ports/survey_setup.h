#pragma once
// Where talverin-ports looks, and how far it may go.

#include <string>
#include <vector>

#include "platform/hosted/lock_files.h"
#include "platform/hosted/port_holders.h"

namespace talverin::ports {

struct SurveyPlaces {
    std::string sysfs_root = "/sys";
    std::string proc_root = "/proc";
    std::vector<std::string> lock_dirs = DEFAULT_LOCK_DIRS;

    // Where the program itself would look for locks.
    LockPlaces locks() const { return {proc_root, lock_dirs}; }
};

struct SurveyOptions {
    // Open serial ports that have modem lines, although the kernel raises
    // DTR and RTS as a tty is opened.
    bool open_serial = false;
};

}  // namespace talverin::ports
