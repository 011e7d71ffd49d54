/*
 * Compares device numbers rather than names: consoles listed as active in sysfs are resolved to
 * their numbers until one equals the device asked about.
 */
#include "platform/hosted/system_console.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace talverin {
namespace {

constexpr unsigned TTYAUX_MAJOR = 5;  // /dev/tty (minor 0) and /dev/console (1)

bool device_of_tty(const std::string& sysfs_root, const std::string& name, dev_t& device) {
    std::ifstream file(sysfs_root + "/class/tty/" + name + "/dev");
    unsigned major_number = 0, minor_number = 0;
    char colon = 0;
    // "4:64" gives major 4, minor 64; a missing file also fails here, leaving `device` untouched.
    if (!(file >> major_number >> colon >> minor_number) || colon != ':') return false;
    device = makedev(major_number, minor_number);
    return true;
}

}  // namespace

bool is_system_console(dev_t device, const std::string& sysfs_root) {
    if (major(device) == TTYAUX_MAJOR && minor(device) <= 1) return true;
    std::ifstream active(sysfs_root + "/class/tty/console/active");
    std::string name;
    while (active >> name) {
        dev_t console = 0;
        // A slash could lead the path out of class/tty, so such names are skipped.
        if (name.find('/') == std::string::npos && device_of_tty(sysfs_root, name, console) && console == device) {
            return true;
        }
    }
    // An unreadable list also ends here, as no match.
    return false;
}

}  // namespace talverin
