#include "ports/device_access.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace talverin::ports {
namespace {

// Only calls that read: no TIOCEXCL, no settings, no line changes.
class DeviceTty final : public TtyHandle {
public:
    explicit DeviceTty(int fd) : fd_(fd) {}
    ~DeviceTty() override { close(fd_); }
    DeviceTty(const DeviceTty&) = delete;
    DeviceTty& operator=(const DeviceTty&) = delete;

    bool is_terminal() override {
        termios settings{};
        return tcgetattr(fd_, &settings) == 0;
    }
    std::optional<int> serial_flags() override {
        serial_struct serial{};
        if (ioctl(fd_, TIOCGSERIAL, &serial) != 0) return std::nullopt;
        return serial.flags;
    }
    Modem modem_lines() override {
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return {std::nullopt, errno};
        return {bits, 0};
    }

private:
    int fd_;
};

class DevicePpdev final : public PpdevHandle {
public:
    explicit DevicePpdev(int fd) : fd_(fd) {}
    // Closing unregisters the port's ppdev device again, so that nothing
    // of this program stays on the port.
    ~DevicePpdev() override { close(fd_); }
    DevicePpdev(const DevicePpdev&) = delete;
    DevicePpdev& operator=(const DevicePpdev&) = delete;

    int modes_error() override {
        unsigned int modes = 0;
        return ioctl(fd_, PPGETMODES, &modes) == 0 ? 0 : errno;
    }
    Status read_status() override {
        // Without PPEXCL, so nobody else is refused while it is claimed.
        // A claim waits while another driver has the port claimed; a
        // signal (Ctrl-C) ends that wait.
        if (ioctl(fd_, PPCLAIM) != 0) return {std::nullopt, errno};
        unsigned char value = 0;
        const bool read = ioctl(fd_, PPRSTATUS, &value) == 0;
        const int error = read ? 0 : errno;
        ioctl(fd_, PPRELEASE);
        if (!read) return {std::nullopt, error};
        return {value, 0};
    }

private:
    int fd_;
};

// Opened read-only: these calls need no more.
int open_node(const std::string& path, dev_t device, bool& changed) {
    changed = false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != device) {
        close(fd);
        changed = true;
        return -1;
    }
    return fd;
}

template <class Handle, class Device>
Opened<Handle> opened(const std::string& path, dev_t device) {
    Opened<Handle> result;
    const int fd = open_node(path, device, result.changed);
    if (fd >= 0) {
        result.handle = std::make_unique<Device>(fd);
    } else if (!result.changed) {
        result.error = -fd;
    }
    return result;
}

}  // namespace

int DeviceAccess::access_error(const std::string& path) {
    // As the program's own open would be judged: by the effective IDs.
    return faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

Opened<TtyHandle> DeviceAccess::open_tty(const std::string& path, dev_t device) {
    return opened<TtyHandle, DeviceTty>(path, device);
}

Opened<PpdevHandle> DeviceAccess::open_ppdev(const std::string& path, dev_t device) {
    return opened<PpdevHandle, DevicePpdev>(path, device);
}

}  // namespace talverin::ports
