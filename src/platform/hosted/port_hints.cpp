#include "platform/hosted/port_hints.h"

#include <grp.h>
#include <linux/major.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/hosted/rfc2217_address.h"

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

// "tcp://HOST:PORT", "unix:/PATH", "rfc2217:PORT": a scheme, then a colon.
bool url_like(const std::string& value) {
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = value[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return false;
    }
    return true;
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

std::string slot_value_hint(const std::string& variable, const std::string& value, bool serial) {
    const std::string parallel_node = "a parallel slot takes a ppdev node, as in " + variable + "=/dev/parport0";
    struct stat node {};
    if (stat(value.c_str(), &node) == 0) {
        if (!S_ISSOCK(node.st_mode)) return {};
        // What talverin-device listens on: a unix socket serves a virtual
        // machine, whose serial port plays the modem lines itself.
        return value + " is a unix socket, not a port: " +
               (serial ? "talverin-device --listen unix:PATH serves a virtual machine's serial port; for "
                         "talverin, serve the card writer with talverin-device --listen rfc2217:PORT and set " +
                             variable + "=rfc2217://127.0.0.1:PORT"
                       : parallel_node);
    }
    if (url_like(value)) {
        // A serial server's port that is not well formed says so itself.
        if (serial && is_remote_port(value)) return {};
        if (!serial) return parallel_node + "; rfc2217://HOST:PORT reaches a serial port only";
        return "of the URLs a slot takes only rfc2217://HOST:PORT, a serial server's port (ser2net, or "
               "talverin-device --listen rfc2217:PORT)";
    }
    if (value.find('/') == std::string::npos) {
        return variable + " names the device by its path: " + variable + "=/dev/" + value;
    }
    return {};
}

}  // namespace talverin
