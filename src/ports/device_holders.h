#pragma once
// Which processes hold a device open, from their open files in /proc, as
// fuser finds them. Root sees every process; any other user only their
// own, so a port another user holds is found only if a lock file says so
// or, when held exclusively, by the open that it refuses.

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace talverin::ports {

// For each of `devices` that some process but `self` has open, those
// processes, in increasing PID order.
std::map<dev_t, std::vector<pid_t>> processes_holding(const std::string& proc_root, const std::set<dev_t>& devices,
                                                      pid_t self);

}  // namespace talverin::ports
