#pragma once
// The device's tty: opened raw at 38400 baud 8N1, exclusively, with its
// line delays cut, and with every setting and its own lines put back when
// closed, or when a signal ends the process first. Its own
// RTS and DTR carry the device's CTS and DSR across a null-modem cable,
// and its CTS, DSR and DCD show the PC's RTS and DTR. As the program does
// with its ports, a tty another process has locked is refused with the
// holder named, and the tty is held under a flock for as long as it is
// open: exclusive access keeps no root process out.

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "device_line/device_line.h"
#include "platform/hosted/port_holders.h"
#include "platform/hosted/tty_channel.h"

namespace talverin {

class SerialLine final : public DeviceLine {
public:
    // Null, after setting `why` (and `hint` where the user can mend it),
    // when the tty cannot be had. Notes on its delays go to `notes`.
    // `locks` says where other programs' locks are looked for.
    static std::unique_ptr<SerialLine> open(const std::string& path, std::ostream& notes, std::string& why,
                                            std::string& hint, const LockPlaces& locks = {});
    // The device's RTS and DTR are put back as found, then the tty.
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    int fd() const override { return tty_->fd(); }
    std::optional<int> pc_lines() override;
    void show(bool rts, bool dtr) override;
    // False on a tty without modem lines, such as a pseudo-terminal.
    bool has_modem_lines() const { return found_lines_.has_value(); }

private:
    explicit SerialLine(std::unique_ptr<TtyChannel> tty);

    std::unique_ptr<TtyChannel> tty_;
    std::optional<int> found_lines_;
};

}  // namespace talverin
