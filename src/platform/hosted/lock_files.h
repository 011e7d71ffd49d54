#pragma once
// UUCP lock files, which programs such as minicom, cu and ModemManager
// leave for a serial line they hold: LCK..ttyS0 in /var/lock or /run/lock,
// holding the holder's PID as ASCII (HDB: "%10d\n", perhaps followed by
// words) or as a 4-byte binary int (V2). Only read, never made or removed.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talverin {

inline const std::vector<std::string> DEFAULT_LOCK_DIRS{"/var/lock", "/run/lock"};

// The PID a lock file's whole content gives, or none when it is no lock
// file's: ASCII is tried first (blanks, 1 to 10 digits, then nothing, a
// line end, or a blank and words on that one line); a 4-byte content that
// is not ASCII is a binary int in the host's byte order. A PID is 1 or
// more and at most the kernel's limit (4194304).
std::optional<pid_t> lock_file_pid(std::string_view content);

// The names a lock file for the device at `path` may have: LCK.. and the
// node's own name, and, for a node in a directory below /dev, its path
// there with "_" for "/" (LCK..usb_lp0). Symbolic links are followed.
std::vector<std::string> lock_file_names(const std::string& path);

struct LockFile {
    std::string path;
    std::optional<pid_t> pid;  // none: it holds no PID, or cannot be read
    bool running = false;      // the PID is a running process
    // A regular file this process may not read, as another user's lock
    // may be: the uid of its owner.
    std::optional<uid_t> unreadable_owner;
};

// The lock files there are for `names` in `dirs` (a directory reached
// twice, as /var/lock is /run/lock, counts once). `proc_root` tells which
// PIDs run.
std::vector<LockFile> find_lock_files(const std::vector<std::string>& dirs, const std::vector<std::string>& names,
                                      const std::string& proc_root);

}  // namespace talverin
