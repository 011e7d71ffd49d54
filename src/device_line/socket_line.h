#pragma once
// A connection the device has taken: data both ways, no modem lines. The
// PC's side plays those, as a virtual machine's serial port on a socket
// does.

#include <unistd.h>

#include "device_line/device_line.h"

namespace talverin {

class SocketLine final : public DeviceLine {
public:
    explicit SocketLine(int fd) : fd_(fd) {}
    ~SocketLine() override { close(fd_); }
    SocketLine(const SocketLine&) = delete;
    SocketLine& operator=(const SocketLine&) = delete;

    int fd() const override { return fd_; }
    std::optional<int> pc_lines() override { return std::nullopt; }
    void show(bool, bool) override {}

private:
    int fd_;
};

}  // namespace talverin
