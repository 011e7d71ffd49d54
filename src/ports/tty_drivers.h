#pragma once
// The kernel's tty drivers as /proc/tty/drivers lists them: which device
// numbers are terminals at all, and of what type. Only a driver of a type
// that drives no modem lines (a pseudo-terminal, a virtual console, the
// system's own) can be opened without raising a serial port's DTR and RTS.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talverin::ports {

struct TtyDriver {
    std::string name;  // "serial", "usbserial", "pty_slave"
    std::string node;  // "/dev/ttyS"
    unsigned major = 0;
    unsigned first_minor = 0;
    unsigned last_minor = 0;
    std::string type;  // "serial", "pty:slave", "console", "system:/dev/tty"

    // A driver of any type but these may have modem lines.
    bool may_have_modem_lines() const;
};

// One driver per line: its name (which may hold blanks), node, major,
// minor or minor range, type. Lines of another form are passed over.
std::vector<TtyDriver> parse_tty_drivers(std::string_view text);

// None when <proc_root>/tty/drivers cannot be read.
std::optional<std::vector<TtyDriver>> read_tty_drivers(const std::string& proc_root);

// The driver whose range holds `device`, or null.
const TtyDriver* tty_driver_of(const std::vector<TtyDriver>& drivers, dev_t device);

}  // namespace talverin::ports
