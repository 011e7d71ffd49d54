#pragma once
// Other programs on a port, as Linux programs mark a serial line they
// hold: a UUCP lock file naming a running process, or a flock on the node
// (minicom and cu make lock files, picocom takes a flock); and processes that
// merely have it open. The program and talverin-ports judge a port by
// these same findings and name them in the same words.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/hosted/lock_files.h"

namespace talverin {

struct LockPlaces {
    std::string proc_root = "/proc";
    std::vector<std::string> lock_dirs = DEFAULT_LOCK_DIRS;
};

enum class HoldKind : unsigned char {
    LOCK_FILE,  // a UUCP lock file names it
    FLOCK,      // it holds a flock on the node
    OPEN,       // it has the device open, with no lock
};

struct PortHolder {
    HoldKind kind = HoldKind::OPEN;
    pid_t pid = 0;          // 0: not seen from here
    std::string name;       // its command name, when known
    std::string lock_file;  // the lock file naming it
    // A lock file this process may not read: its owner, by user name or
    // else by number.
    std::string unreadable_lock_owner;
};

// "locked by process 1234 (minicom), lock file /var/lock/LCK..ttyUSB0",
// "locked by a process of user bob, lock file /var/lock/LCK..ttyUSB0
// (cannot read its PID)", "locked by process 1234 (picocom)", "locked by
// another process", "also open in process 77 (screen)".
std::string holder_text(const PortHolder& holder);
// Each holder's text, apart by "; ".
std::string holders_text(const std::vector<PortHolder>& holders);

// The running processes other than this one that UUCP lock files for the
// device at `path` name. A lock file that names none (its PID does not
// run, or it holds no PID) holds nothing and is only described, in
// `stale` when given; none is ever removed. One that this process may not
// read holds the port: its PID may well run.
std::vector<PortHolder> lock_file_holders(const std::string& path, const LockPlaces& places,
                                          std::vector<std::string>* stale = nullptr);

// The processes holding a flock on the file `node`, by /proc/locks: none
// when there is no such lock, or when a descriptor of this process holds
// it (one inherited, as `flock DEVICE talverin` leaves it); one of PID 0
// when none of them is seen from here.
std::vector<PortHolder> flock_holders(const struct stat& node, const LockPlaces& places);

// A process that has the device open.
PortHolder open_holder(pid_t pid, const std::string& proc_root);

}  // namespace talverin
