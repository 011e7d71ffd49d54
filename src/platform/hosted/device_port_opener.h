#pragma once
// Opens real devices: a tty as a termios-backed UART, a /dev/parportN as a
// ppdev-backed parallel port. A tty that is the system console is refused,
// and so is a device that another slot already holds. A tty's own delays
// are cut to the least while it is held (LineDelays).

#include <sys/types.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/hosted/port_opener.h"

namespace talverin {

class DevicePortOpener final : public PortOpener {
public:
    // `notes` hears of a port whose device is lost during the run, and of
    // a delay of a tty's that cannot be cut.
    explicit DevicePortOpener(std::ostream& notes, std::string sysfs_root = "/sys")
        : notes_(notes), sysfs_root_(std::move(sysfs_root)) {}

    OpenedPort open_serial(const std::string& path, const std::string& name) override;
    OpenedPort open_parallel(const std::string& path, const std::string& name) override;

private:
    // Vetoes a device before it is opened.
    std::optional<std::string> refusal_of(dev_t device, bool serial) const;

    std::ostream& notes_;
    std::map<dev_t, std::string> taken_;  // device -> the slot holding it
    std::string sysfs_root_;
};

}  // namespace talverin
