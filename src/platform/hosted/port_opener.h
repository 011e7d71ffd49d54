#pragma once
// Opens the device of a port slot. The hosted port table asks it once per
// slot; tests put a fake in its place.

#include <memory>
#include <string>

#include "platform/hosted/device_node.h"
#include "platform/hosted/hosted_registers.h"

namespace talverin {

struct OpenedPort {
    std::unique_ptr<HostedRegisters> registers;  // null: the slot is absent
    NodeFailure failure = NodeFailure::NONE;
    std::string reason;
    std::string hint;  // what the user can do about it, if known
    // A pseudo-terminal: no CTS, DSR or DCD, so no card writer can answer.
    bool no_modem_lines = false;
};

class PortOpener {
public:
    virtual ~PortOpener() = default;
    // `name` ("COM1") labels what the port reports later.
    virtual OpenedPort open_serial(const std::string& path, const std::string& name) = 0;
    virtual OpenedPort open_parallel(const std::string& path, const std::string& name) = 0;
};

}  // namespace talverin
