#pragma once
// The program's side of the Linux conventions for a port another program
// holds. A port another process has locked is refused, with that process
// named; the program takes an advisory flock(LOCK_EX | LOCK_NB) on every
// port it opens, before anything of the port is changed, and holds it
// until the port's descriptor is closed at the end of the run. It makes
// no UUCP lock file of its own: that needs rights on /var/lock that a
// user often lacks, and a flock is what picocom and pyserial look for.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/hosted/port_holders.h"

namespace talverin {

// Before the node is opened, since opening a serial port raises its DTR
// and RTS: another process's lock, from a UUCP lock file for `path` or
// /proc/locks for the file `node`, and why the port is refused then.
std::optional<std::string> lock_refusal(const std::string& path, const struct stat& node,
                                        const LockPlaces& places);

// Takes the flock on `fd`, the node opened; or says why the port is
// refused, when another process holds one. A node that takes no lock at
// all is used without.
std::optional<std::string> take_port_lock(int fd, const struct stat& node, const LockPlaces& places);

// The processes other than this one that have the device open and do not
// share its lock: "also open in process 77 (screen)"; empty when none is.
std::string open_elsewhere(const struct stat& node, const LockPlaces& places);

}  // namespace talverin
