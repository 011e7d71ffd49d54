#pragma once
// The delays a serial line adds by itself, cut to the least while the port
// is held: an 8250-family UART's receive FIFO trigger (1 byte) and a USB
// serial adapter's latency timer (1 ms), both sysfs attributes of the tty.
// A link that waits for one answer per byte would otherwise wait out the
// trigger's time-out or the timer on every byte. Each value changed is
// written back, as the text it was read as, when this is destroyed, or
// when a signal ends the process first (port_put_back.h).

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hosted/port_put_back.h"

namespace talverin {

class LineDelays {
public:
    // Sets what the tty numbered `device` has, found under `sysfs_root`
    // ("/sys" but for tests). A setting that is there but cannot be written
    // is named once on `notes` behind `program` and `label` ("COM1
    // /dev/ttyUSB0"), with a hint when root could write it; a tty without it
    // is left alone.
    static std::unique_ptr<LineDelays> set_least(dev_t device, const std::string& sysfs_root,
                                                 const std::string& label, std::ostream& notes,
                                                 const std::string& program = "talverin");
    ~LineDelays();
    LineDelays(const LineDelays&) = delete;
    LineDelays& operator=(const LineDelays&) = delete;

private:
    struct Changed {
        std::string path;
        std::string found;  // the attribute's text before, such as "16\n"
        PortPutBack put_back;
    };

    LineDelays() = default;

    std::vector<Changed> changed_;
};

}  // namespace talverin
