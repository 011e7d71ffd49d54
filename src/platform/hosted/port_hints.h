#pragma once
// Hints for a user whose port cannot be used: what to do, in a line, where
// the cause is one a Linux user meets often and can mend. Each is the text
// after "talverin: hint: ".

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace talverin {

// A node the user may not open, though a group may: how to join it. Empty
// when the node is not open to its group either.
std::string group_permission_hint(const std::string& path, const struct stat& node);

// The kernel's printer driver registers every parallel port, so ppdev
// cannot claim one exclusively while it is loaded. Empty when it is not.
std::string printer_driver_hint(const std::string& sysfs_root);

// USB printer ports (/dev/usb/lpN) carry print data only.
bool is_usb_printer_port(dev_t device);
std::string usb_printer_hint(const std::string& path);

// The far side of a pseudo-terminal: a program, not a cable.
bool is_pseudo_terminal(dev_t device);

// Every slot of the port table is absent.
std::string no_port_hint();

// A slot's value from `variable` that named no usable device node, when it
// has a likely cure: a bare name (ttyUSB0) for a node's path, a URL other
// than a serial server's, a unix socket. Empty otherwise.
std::string slot_value_hint(const std::string& variable, const std::string& value, bool serial);

}  // namespace talverin
