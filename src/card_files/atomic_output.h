#pragma once
// An output file that appears whole or not at all. It is written under a
// temporary name in the directory it goes to, created anew (never through
// or over anything that is there, a symbolic link included) with mode 0666
// less the umask, and renamed to its name at the end. A failure, or a
// signal while it is written whose default ends the process (SIGINT,
// SIGTERM, SIGQUIT, SIGXFSZ, ...; not one that was ignored when it was
// created), leaves nothing behind; the signal then ends the process as it
// would have.

#include <signal.h>

#include <string>

namespace talverin::cardimg {

// What cardimg extract shares with it, for the files it writes.
//
// Every signal whose default ends the process and that comes from outside
// it (a user, a service manager, a closed pipe, a resource limit, a timer,
// the real-time signals), not the faults of cardimg's own instructions.
sigset_t cleanup_signals();
// A new name beside `name` in its directory for a file being written:
// ".NAME.cardimg-" and 16 hex digits no other program can guess.
std::string temporary_name_beside(const std::string& name);
// renameat within the directory `dir_fd`, failing with EEXIST when `to`
// exists, on a file system without RENAME_NOREPLACE too.
int rename_no_replace(int dir_fd, const char* from, const char* to);

class AtomicOutput {
public:
    AtomicOutput() = default;
    // Removes the temporary file if it is still there.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Opens the directory `path` lies in and looks at what stands at
    // `path`: nothing, or, when `replace`, a regular file. False, with
    // `error` set ("PATH: why"), otherwise.
    bool prepare(const std::string& path, bool replace, std::string& error);
    // Creates the temporary file; from here on the signals remove it.
    bool create(std::string& error);
    // The temporary file, open for writing.
    int fd() const { return fd_; }
    // Closes the file and renames it to its name: over a regular file only
    // when `replace`, never over one that has appeared since prepare
    // otherwise.
    bool commit(std::string& error);
    // Closes and removes the temporary file.
    void discard();

private:
    std::string path_;
    std::string shown_;  // path_ as messages show it
    std::string name_;  // the last component of path_
    std::string temporary_;
    bool replace_ = false;
    int dir_fd_ = -1;
    int fd_ = -1;
};

}  // namespace talverin::cardimg
