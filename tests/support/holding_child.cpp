/*
 * Forks a child that opens a node, or a pty of its own, and then takes orders from the test over a
 * pair of pipes. The child first sends a Started, which start() waits for, so a constructor that
 * returns already knows the outcome. After that, one-byte orders go down one pipe and raw values
 * come back on the other. Answers carry no tag: what lock_when_free() causes to be sent must be
 * taken by settings_once_locked() before try_lock() is used again. Closing the order pipe is what
 * ends the child.
 */
#include "support/holding_child.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace talverin::testing {
namespace {

constexpr char TRY_LOCK = 'T';
constexpr char LOCK_WHEN_FREE = 'W';

// A failure keeps its errno in both fields: a node that is missing (ENOENT, 2) gives error 2 and
// fd -2.
struct Started {
    int error;
    int fd;
};

// In the child: opens ptys in the devpts instance of `ptmx` until one is
// numbered `index`; returns its slave, open, or -errno.
int open_pty_numbered(const char* ptmx, const char* slave, int index) {
    // In a fresh instance numbers count up from 0, so index 2 takes three opens. The masters stay
    // open, the last one too, since closing it would hang up the slave.
    for (int tries = 0; tries <= index; ++tries) {
        const int master = open(ptmx, O_RDWR | O_NOCTTY);
        if (master < 0) return -errno;
        unsigned number = 0;
        if (ioctl(master, TIOCGPTN, &number) != 0) return -errno;
        if (static_cast<int>(number) < index) continue;  // kept open, so the next gets the next number
        if (static_cast<int>(number) != index || unlockpt(master) != 0) return -EEXIST;
        const int fd = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd < 0 ? -errno : fd;
    }
    return -EEXIST;
}

template <class Value>
bool send_all(int fd, const Value& value) {
    return write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// End of file reads as 0 bytes and so gives false, which is how either side learns that the other
// is gone.
template <class Value>
bool receive_all(int fd, Value& value) {
    ssize_t got;
    do {
        got = read(fd, &value, sizeof value);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof value);
}

// In the child, until the test closes its end of the orders.
[[noreturn]] void serve(int orders, int answers, int fd) {
    for (;;) {
        char order = 0;
        // _exit, not exit: the exit handlers and stdio buffers copied by fork belong to the test.
        if (!receive_all(orders, order)) _exit(0);
        if (order == TRY_LOCK) {
            // The child opened the node itself, so its lock conflicts even with one the test
            // process holds.
            const int error = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
            if (!send_all(answers, error)) _exit(1);
        } else if (order == LOCK_WHEN_FREE) {
            // While it blocks here the child reads no orders, so let_go() cannot return until the
            // lock comes free.
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            // Read only under the lock, so these are the settings as the previous holder left
            // them.
            termios settings{};
            tcgetattr(fd, &settings);
            if (!send_all(answers, settings)) _exit(1);
        }
    }
}

}  // namespace

HoldingChild::HoldingChild(const std::string& path, Hold hold) { start(path, hold, -1, {}); }

HoldingChild::HoldingChild(unsigned index) {
    char pattern[] = "/tmp/tv-devpts-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Once start() returns, the child has opened its pty or failed, so the path is needed no more.
    start({}, Hold::OPEN, static_cast<int>(index), pattern);
    // Mounted in the child's namespace only: the directory here is empty.
    rmdir(pattern);
}

// A pty_index of -1 selects `path`; from 0 up it selects a pty below mount_dir, and path and hold
// go unused.
void HoldingChild::start(const std::string& path, Hold hold, int pty_index, const std::string& mount_dir) {
    // Everything the child needs is made before fork.
    const std::string ptmx = mount_dir + "/ptmx";
    const std::string slave = mount_dir + "/" + std::to_string(pty_index);
    int orders[2];
    int answers[2];
    if (pipe2(orders, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Nothing else of the test's is held here: not its pty masters, nor
        // another child's pipes.
        const int kept[2] = {std::min(orders[0], answers[1]), std::max(orders[0], answers[1])};
        // With orders 5 and 6 and answers 7 and 8, the child keeps 5 and 8 and closes 3-4, 6-7 and
        // 9 upward. Closing 6 matters: holding the write end of its own orders, it would never see
        // them end.
        const auto low = static_cast<unsigned>(kept[0]);
        const auto high = static_cast<unsigned>(kept[1]);
        if (low > 3) close_range(3, low - 1, 0);
        if (high > low + 1) close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        prctl(PR_SET_NAME, NAME);
        int fd = -1;
        if (pty_index >= 0) {
            // A user namespace of its own, so no mount reaches the machine's.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                mount("devpts", mount_dir.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") != 0) {
                fd = -errno;
            } else {
                fd = open_pty_numbered(ptmx.c_str(), slave.c_str(), pty_index);
            }
        } else {
            fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) {
                fd = -errno;
            } else if (hold != Hold::OPEN && flock(fd, (hold == Hold::FLOCK ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
                // With LOCK_NB a lock held elsewhere arrives here as an error instead of stalling
                // the constructor.
                fd = -errno;
            }
        }
        if (!send_all(answers[1], Started{fd < 0 ? -fd : 0, fd})) _exit(1);
        serve(orders[0], answers[1], fd);
    }
    // With the parent's copy of the answering end closed, a child that dies gives end of file
    // rather than an endless read.
    close(orders[0]);
    close(answers[1]);
    orders_ = orders[1];
    answers_ = answers[0];
    Started started{};
    if (!receive_all(answers_, started)) started = {ECHILD, -1};
    error_ = started.error;
    fd_ = started.fd;
}

HoldingChild::~HoldingChild() { let_go(); }

int HoldingChild::try_lock() {
    int error = ECHILD;
    if (!send_all(orders_, TRY_LOCK) || !receive_all(answers_, error)) return ECHILD;
    return error;
}

// Returns once the order is written, not once the lock is held, so the test can release its own
// lock afterwards.
void HoldingChild::lock_when_free() {
    if (!send_all(orders_, LOCK_WHEN_FREE)) throw std::runtime_error("the holding child is gone");
}

termios HoldingChild::settings_once_locked() {
    termios settings{};
    if (!receive_all(answers_, settings)) throw std::runtime_error("the holding child is gone");
    return settings;
}

// Waiting for the child's end means its descriptor and lock are gone on return; pid_ at -1 makes a
// second call do nothing.
void HoldingChild::let_go() {
    if (pid_ < 0) return;
    close(orders_);
    close(answers_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace talverin::testing
