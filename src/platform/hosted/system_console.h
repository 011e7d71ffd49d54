#pragma once
// Whether a character device is where the kernel writes its console: its
// messages would reach the far end of the cable, and a login may live there.

#include <sys/types.h>

#include <string>

namespace talverin {

// `sysfs_root` is "/sys" but for tests.
bool is_system_console(dev_t device, const std::string& sysfs_root = "/sys");

}  // namespace talverin
