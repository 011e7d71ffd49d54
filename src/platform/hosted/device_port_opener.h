#pragma once
// Opens real devices: a tty as a termios-backed UART, a /dev/parportN as a
// ppdev-backed parallel port. A tty that is the system console is refused.

#include <ostream>
#include <string>

#include "platform/hosted/port_opener.h"

namespace talverin {

class DevicePortOpener final : public PortOpener {
public:
    // `notes` hears of a port whose device is lost during the run.
    explicit DevicePortOpener(std::ostream& notes, std::string sysfs_root = "/sys")
        : notes_(notes), sysfs_root_(std::move(sysfs_root)) {}

    OpenedPort open_serial(const std::string& path, const std::string& name) override;
    OpenedPort open_parallel(const std::string& path, const std::string& name) override;

private:
    std::ostream& notes_;
    std::string sysfs_root_;
};

}  // namespace talverin
