#pragma once
// The modem lines of a serial_core UART (8250 and kin) as its driver's
// /proc/tty/driver/NAME shows them to root: read without opening the
// port, so without raising its DTR and RTS. A line of that file reads
//   0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 RTS|CTS|DTR|DSR|CD
// where RTS and DTR are what the tty drives, the rest what it is sent;
// the counts and lines are shown to root only, and a port with no UART
// found shows "uart:unknown" and nothing after its irq.

#include <optional>
#include <string>
#include <string_view>

namespace talverin::ports {

struct UartLine {
    bool hardware = true;      // false: no UART was found at the port
    std::optional<int> modem;  // TIOCM_* bits; none when not shown
};

// Line `index` of such a file's `text`; none when the text is not of that
// form or has no such line.
std::optional<UartLine> uart_line_of(std::string_view text, unsigned index);

// The file of the tty driver named `driver` ("serial"), under `proc_root`;
// empty when the name is no plain file name.
std::string uart_proc_path(const std::string& proc_root, const std::string& driver);

}  // namespace talverin::ports
