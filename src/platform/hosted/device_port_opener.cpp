#include "platform/hosted/device_port_opener.h"

#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/hosted/line_delays.h"
#include "platform/hosted/port_hints.h"
#include "platform/hosted/port_lock.h"
#include "platform/hosted/ppdev_channel.h"
#include "platform/hosted/ppdev_parallel_port.h"
#include "platform/hosted/rfc2217_channel.h"
#include "platform/hosted/system_console.h"
#include "platform/hosted/termios_uart.h"
#include "platform/hosted/tty_channel.h"
#include "text/shown_bytes.h"

namespace talverin {
namespace {

OpenedPort refused(NodeFailure failure, std::string reason, std::string hint = {}) {
    return OpenedPort{nullptr, failure, std::move(reason), std::move(hint)};
}

// What the port's messages call it: the slot's value comes from the
// environment, and is shown escaped.
std::string port_label(const std::string& name, const std::string& path) { return name + " " + shown_bytes(path); }

}  // namespace

std::optional<std::string> DevicePortOpener::refusal_of(const std::string& path, const struct stat& node,
                                                        bool serial) const {
    // Two slots on one device would each keep a register image of it, and
    // each put back settings the other had changed.
    const auto holder = taken_.find(node.st_rdev);
    if (holder != taken_.end()) return "already " + holder->second;
    if (serial && is_system_console(node.st_rdev, sysfs_root_)) return "the system console";
    // A node its number shows to be no port is refused as such before any
    // lock is looked for: one that another program holds (/dev/null, which
    // anything may lock) would otherwise be called "locked".
    if (serial && major(node.st_rdev) == MEM_MAJOR) return std::string("not a terminal");
    if (!serial && major(node.st_rdev) != PP_MAJOR) return std::string("not a ppdev parallel port");
    return lock_refusal(path, node, locks_);
}

OpenedNode DevicePortOpener::open_locked(const std::string& path, bool serial) {
    OpenedNode node = open_character_device(
        path, [this, &path, serial](const struct stat& looked) { return refusal_of(path, looked, serial); });
    if (node.fd < 0) return node;
    // No lock is taken on what is not a terminal: it is refused as such.
    if (serial && isatty(node.fd) != 1) {
        close(node.fd);
        node.fd = -1;
        node.failure = NodeFailure::REFUSED;
        node.reason = "not a terminal";
        return node;
    }
    // Before the channel saves or changes anything of the port.
    if (auto locked = take_port_lock(node.fd, node.status, locks_)) {
        close(node.fd);
        node.fd = -1;
        node.failure = NodeFailure::REFUSED;
        node.reason = std::move(*locked);
    }
    return node;
}

void DevicePortOpener::warn_if_open_elsewhere(const OpenedNode& node, const std::string& label) {
    const std::string others = open_elsewhere(node.status, locks_);
    if (others.empty()) return;
    notes_ << "talverin: " << label << ": " << shown_bytes(others)
           << "; a program that reads the port takes the card writer's answers\n"
           << std::flush;
}

OpenedPort DevicePortOpener::open_remote(const std::string& path, const std::string& name) {
    const std::string label = port_label(name, path);
    // A server that cannot be reached yet is a port that is there: it is
    // tried again while the program looks at it, and says so itself. One
    // whose opening a break signal cut short is there too, doing nothing,
    // so that the run ends as a break ends it.
    Rfc2217Channel::Opening opening = Rfc2217Channel::open(path, "talverin: " + label, &notes_);
    if (!opening.channel) return refused(NodeFailure::REFUSED, std::move(opening.reason));
    return OpenedPort{std::make_unique<TermiosUart>(std::move(opening.channel), label, notes_),
                      NodeFailure::NONE, {}, {}};
}

OpenedPort DevicePortOpener::open_serial(const std::string& path, const std::string& name) {
    if (is_remote_port(path)) return open_remote(path, name);
    OpenedNode node = open_locked(path, true);
    if (node.fd < 0) return refused(node.failure, std::move(node.reason), std::move(node.hint));
    std::string refusal;
    auto channel = TtyChannel::attach(node.fd, refusal);
    if (!channel) return refused(NodeFailure::REFUSED, std::move(refusal));
    const std::string label = port_label(name, path);
    channel->keep_until_closed(LineDelays::set_least(node.device, sysfs_root_, label, notes_));
    taken_[node.device] = name;
    warn_if_open_elsewhere(node, label);
    return OpenedPort{std::make_unique<TermiosUart>(std::move(channel), label, notes_),
                      NodeFailure::NONE, {}, {}, is_pseudo_terminal(node.device)};
}

OpenedPort DevicePortOpener::open_parallel(const std::string& path, const std::string& name) {
    // Turned away by its number, unopened: opening a printer does things.
    struct stat named {};
    if (stat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode) && is_usb_printer_port(named.st_rdev)) {
        return refused(NodeFailure::REFUSED, "a USB printer port, not a parallel port", usb_printer_hint(path));
    }
    OpenedNode node = open_locked(path, false);
    if (node.fd < 0) return refused(node.failure, std::move(node.reason), std::move(node.hint));
    std::string refusal;
    bool claim_refused = false;
    auto channel = PpdevChannel::attach(node.fd, refusal, claim_refused);
    if (!channel) {
        return refused(NodeFailure::REFUSED, std::move(refusal), claim_refused ? printer_driver_hint(sysfs_root_) : "");
    }
    taken_[node.device] = name;
    const std::string label = port_label(name, path);
    warn_if_open_elsewhere(node, label);
    return OpenedPort{std::make_unique<PpdevParallelPort>(std::move(channel), label, notes_),
                      NodeFailure::NONE, {}, {}};
}

}  // namespace talverin
