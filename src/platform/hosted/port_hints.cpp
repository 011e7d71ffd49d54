/*
 * Picks the one-line advice for a port that cannot be used and tells two kinds of device by their
 * major number. The group and driver hints come back empty when their cause does not apply. The
 * group hint builds a whole shell command from the node's group and the user's name, and each
 * lookup has a fallback.
 */
#include "platform/hosted/port_hints.h"

#include <grp.h>
#include <linux/major.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace talverin {
namespace {

// The class of USB printers (drivers/usb/class/usblp.c).
constexpr unsigned USB_PRINTER_MAJOR = 180;

std::string group_name(gid_t group) {
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    // getgrgid_r also returns 0 for an unknown group and shows it by a null result, so both are
    // tested; the number then stands in for the name.
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return std::to_string(group);
}

std::string user_name() {
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    // With no passwd entry and no USER, the quoted text "$USER" goes into the command, for the
    // shell to expand.
    const char* from_env = std::getenv("USER");
    return from_env != nullptr && *from_env != '\0' ? from_env : "\"$USER\"";
}

}  // namespace

std::string group_permission_hint(const std::string& path, const struct stat& node) {
    // Both bits must be set: membership that gives reading or writing alone would not open the
    // port.
    if ((node.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
    const std::string group = group_name(node.st_gid);
    return path + " is open to the group " + group + "; join it with: sudo usermod -aG " + group + " " +
           user_name() + " (then log in again)";
}

std::string printer_driver_hint(const std::string& sysfs_root) {
    std::error_code ignored;
    // The error_code overload does not throw; a failed check reads as no driver.
    if (!std::filesystem::exists(sysfs_root + "/module/lp", ignored)) return {};
    return "the kernel's printer driver (lp) holds the parallel ports; free them with: sudo rmmod lp";
}

bool is_usb_printer_port(dev_t device) {
    return major(device) == USB_PRINTER_MAJOR;
}

bool is_pseudo_terminal(dev_t device) {
    // The BSD slaves and the Unix 98 ones (devpts).
    const unsigned number = major(device);
    // Unix 98 slave majors run from 136 for 8 numbers, so 136 to 143 match.
    return number == PTY_SLAVE_MAJOR ||
           (number >= UNIX98_PTY_SLAVE_MAJOR && number < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

std::string usb_printer_hint(const std::string& path) {
    return path +
           " is a USB printer port: it carries print data but none of the lines the card writer's handshake "
           "needs; use a parallel port card (/dev/parportN, through ppdev) or a USB serial adapter";
}

std::string no_port_hint() {
    return "no serial or parallel port is present; name the card writer's with TALVERIN_COM1..TALVERIN_COM4 or "
           "TALVERIN_LPT1..TALVERIN_LPT4, e.g. TALVERIN_COM1=/dev/ttyUSB0";
}

}  // namespace talverin
