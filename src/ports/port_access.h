#pragma once
// How talverin-ports reaches a device node, read only. Kept behind this
// seam so tests can play ports a machine does not have, and see which
// nodes were opened at all.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace talverin::ports {

// An open tty, never changed through here.
class TtyHandle {
public:
    virtual ~TtyHandle() = default;
    virtual bool is_terminal() = 0;
    // TIOCGSERIAL's flags; none when the driver has no such call.
    virtual std::optional<int> serial_flags() = 0;
    // TIOCMGET's bits, or the errno it failed with.
    struct Modem {
        std::optional<int> bits;
        int error = 0;
    };
    virtual Modem modem_lines() = 0;
};

// An open ppdev node, never claimed through here but for one reading.
class PpdevHandle {
public:
    virtual ~PpdevHandle() = default;
    // 0 when PPGETMODES answers, else its errno: no ppdev node, no port.
    virtual int modes_error() = 0;
    // Claims the port without PPEXCL, reads PPRSTATUS and releases it at
    // once: the register, or the errno the claim failed with.
    struct Status {
        std::optional<std::uint8_t> value;
        int error = 0;
    };
    virtual Status read_status() = 0;
};

template <class Handle>
struct Opened {
    std::unique_ptr<Handle> handle;
    int error = 0;         // the open's errno
    bool changed = false;  // what was opened is not the device looked at
};

class PortAccess {
public:
    virtual ~PortAccess() = default;
    // 0 when the caller may open `path` for reading and writing, as the
    // program does, else the errno saying why not.
    virtual int access_error(const std::string& path) = 0;
    // Opened read-only, without blocking, without becoming the controlling
    // terminal; `device` is the number the node had when looked at.
    virtual Opened<TtyHandle> open_tty(const std::string& path, dev_t device) = 0;
    virtual Opened<PpdevHandle> open_ppdev(const std::string& path, dev_t device) = 0;
};

}  // namespace talverin::ports
