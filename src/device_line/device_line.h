#pragma once
// The card writer's end of the line to the PC: a tty on a null-modem cable,
// or a connected socket that carries the data only.

#include <optional>
#include <string>

namespace talverin {

class DeviceLine {
public:
    virtual ~DeviceLine() = default;
    // Polled for input; bytes are read from and written to it directly.
    virtual int fd() const = 0;
    // The PC's DTR and RTS as they reach this end (TIOCM_DSR and TIOCM_CAR
    // carry its DTR, TIOCM_CTS its RTS); none on a line without modem lines.
    virtual std::optional<int> pc_lines() = 0;
    // The device's own RTS and DTR, which the PC sees as CTS and DSR. A line
    // without modem lines has nothing to show them on.
    virtual void show(bool rts, bool dtr) = 0;
};

}  // namespace talverin
