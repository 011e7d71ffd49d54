#pragma once
// Opens real devices: a tty as a termios-backed UART, a /dev/parportN as a
// ppdev-backed parallel port. A tty that is the system console is refused,
// and so is a device that another slot already holds, or that another
// process has locked (port_lock.h); the port's own lock is taken before
// anything of it is changed and held until it is closed. A tty's own
// delays are cut to the least while it is held (LineDelays). A path
// "rfc2217://HOST:PORT" names a port behind a serial server (Rfc2217Channel).

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/hosted/port_holders.h"
#include "platform/hosted/port_opener.h"

namespace talverin {

class DevicePortOpener final : public PortOpener {
public:
    // `notes` hears of a port whose device is lost during the run, of a
    // delay of a tty's that cannot be cut, and of a port another process
    // also has open. `locks` says where the locks are looked for.
    explicit DevicePortOpener(std::ostream& notes, std::string sysfs_root = "/sys", LockPlaces locks = {})
        : notes_(notes), sysfs_root_(std::move(sysfs_root)), locks_(std::move(locks)) {}

    OpenedPort open_serial(const std::string& path, const std::string& name) override;
    OpenedPort open_parallel(const std::string& path, const std::string& name) override;

private:
    // A serial server's port, "rfc2217://HOST:PORT".
    OpenedPort open_remote(const std::string& path, const std::string& name);
    // Vetoes a device before it is opened.
    std::optional<std::string> refusal_of(const std::string& path, const struct stat& node, bool serial) const;
    // Opens the node and takes its lock.
    OpenedNode open_locked(const std::string& path, bool serial);
    // Once the port is the program's.
    void warn_if_open_elsewhere(const OpenedNode& node, const std::string& label);

    std::ostream& notes_;
    std::map<dev_t, std::string> taken_;  // device -> the slot holding it
    std::string sysfs_root_;
    LockPlaces locks_;
};

}  // namespace talverin
