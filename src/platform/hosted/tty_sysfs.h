#pragma once
// What sysfs shows of a tty, read only: which tty a character device is,
// and the text of its attributes. Shared by the port adapters, which set
// some of them, and talverin-ports, which only looks.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace talverin {

// An attribute kept for each tty by name under a directory of sysfs.
struct TtyAttribute {
    const char* directory;  // under the sysfs root
    const char* attribute;
};

// An 8250-family UART's receive FIFO trigger, in bytes.
inline constexpr TtyAttribute RX_TRIG_BYTES{"/class/tty/", "/rx_trig_bytes"};
// A USB serial adapter's latency timer, in ms.
inline constexpr TtyAttribute LATENCY_TIMER{"/bus/usb-serial/devices/", "/latency_timer"};

std::string tty_attribute_path(const std::string& sysfs_root, const TtyAttribute& attribute,
                               const std::string& tty_name);

// The name of the tty numbered `device` ("ttyUSB0"), from the link
// <root>/dev/char/MAJ:MIN; empty when that is no tty class device.
std::string tty_name_of(dev_t device, const std::string& sysfs_root);

// A regular file's text; nothing when there is none (no such attribute,
// or one the driver will not show). Longer texts than any attribute of a
// tty holds are cut.
std::optional<std::string> read_sysfs_attribute(const std::string& path);

// Decimal digits, then at most the line end sysfs gives.
std::optional<unsigned> sysfs_decimal(std::string_view text);

}  // namespace talverin
