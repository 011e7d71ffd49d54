#pragma once
// Another process on a device node, for tests of ports in use: a child
// that opens the node and holds it, perhaps with a flock, until the test
// lets it go, so that /proc shows a process other than the test's.

#include <sys/types.h>
#include <termios.h>

#include <string>

namespace talverin::testing {

class HoldingChild {
public:
    enum class Hold : unsigned char { OPEN, FLOCK, SHARED_FLOCK };
    // Its command name, as /proc/PID/comm gives it.
    static constexpr const char* NAME = "portholder";

    HoldingChild(const std::string& path, Hold hold);
    // A pseudo-terminal numbered `index` in a devpts instance of the
    // child's own, held open: the device number of /dev/pts/<index>, on
    // another file system, as a container's terminal has it. It needs a
    // user namespace of its own; holding() says whether it got one.
    explicit HoldingChild(unsigned index);
    // Lets go, if still holding.
    ~HoldingChild();
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    bool holding() const { return error_ == 0; }
    // The errno of what failed in the child, or 0.
    int error() const { return error_; }
    pid_t pid() const { return pid_; }
    // Its descriptor of the node: /proc/<pid>/fd/<fd>.
    int fd() const { return fd_; }
    // Has the child try flock(LOCK_EX | LOCK_NB) on its descriptor now:
    // 0 when it got the lock, else the errno.
    int try_lock();
    // Has the child wait in flock(LOCK_EX) until it gets the lock and then
    // read the tty's settings; settings_once_locked() gives them.
    void lock_when_free();
    termios settings_once_locked();
    // Closes the node and ends the child; returns once it has ended.
    void let_go();

private:
    void start(const std::string& path, Hold hold, int pty_index, const std::string& mount_dir);

    pid_t pid_ = -1;
    int orders_ = -1;   // the child ends when this is closed
    int answers_ = -1;
    int error_ = 0;
    int fd_ = -1;
};

}  // namespace talverin::testing
