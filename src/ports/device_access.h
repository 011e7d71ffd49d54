#pragma once
// The real PortAccess: the machine's device nodes.

#include "ports/port_access.h"

namespace talverin::ports {

class DeviceAccess final : public PortAccess {
public:
    int access_error(const std::string& path) override;
    Opened<TtyHandle> open_tty(const std::string& path, dev_t device) override;
    Opened<PpdevHandle> open_ppdev(const std::string& path, dev_t device) override;
};

}  // namespace talverin::ports
