#pragma once
// What sysfs shows of a tty without the tty being opened: whether a device
// stands behind its number, the driver that serves it, and the settings
// that the port adapters cut (the receive FIFO trigger, a USB adapter's
// latency timer) and the serial flags with the low-latency one.

#include <sys/types.h>

#include <optional>
#include <string>

namespace talverin::ports {

struct TtySysfsFacts {
    // <sysfs>/dev/char is there, so a number without an entry in it has
    // no device behind it.
    bool shown = false;
    bool registered = false;  // <sysfs>/dev/char/MAJ:MIN is there
    std::string name;         // "ttyUSB0"; empty when it is no tty class device
    // The driver bound to the device the tty belongs to ("serial8250",
    // "ftdi_sio"), past the serial core's own port and controller devices.
    std::string driver;
    std::optional<unsigned> uart_type;  // class/tty/NAME/type; 0: no UART found
    std::optional<unsigned> flags;      // class/tty/NAME/flags, as TIOCGSERIAL gives them
    std::optional<unsigned> rx_trig_bytes;
    std::optional<unsigned> latency_timer_ms;
};

TtySysfsFacts tty_sysfs_facts(dev_t device, const std::string& sysfs_root);

}  // namespace talverin::ports
