#pragma once
// What /proc says of a process: whether it runs, and its name.

#include <sys/types.h>

#include <string>

namespace talverin {

// `proc_root` is "/proc" but for tests.
bool process_exists(const std::string& proc_root, pid_t pid);

// Its command name (/proc/PID/comm); empty when that cannot be read.
std::string process_name(const std::string& proc_root, pid_t pid);

}  // namespace talverin
