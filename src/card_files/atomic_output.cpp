#include "card_files/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "text/shown_bytes.h"

namespace talverin::cardimg {
namespace {

// Every signal whose default action ends the process and that comes from
// outside it: a user (SIGINT, SIGQUIT), a service manager, a closed pipe,
// a resource limit (ulimit -f, -t), a timer, the real-time signals. The
// faults of cardimg's own instructions (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP) are left to end it as they find it; SIGKILL cannot be caught.
constexpr int FIXED_CLEANUP_SIGNALS[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

// The fixed ones, then the real-time signals (their numbers are known only
// at run time).
template <typename Each>
void for_each_cleanup_signal(Each each) {
    for (const int signal_number : FIXED_CLEANUP_SIGNALS) each(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) each(signal_number);
}

// The temporary name keeps this much of the output's name, so that it
// stays within NAME_MAX.
constexpr std::size_t NAME_KEPT = 200;

// What a signal handler removes. Set and cleared only while the signals
// are blocked, so a handler never sees it half written.
volatile sig_atomic_t armed = 0;
int armed_dir_fd = -1;
char armed_name[NAME_MAX + 1];

extern "C" void remove_and_reraise(int signal_number) {
    if (armed) unlinkat(armed_dir_fd, armed_name, 0);
    // SA_RESETHAND put the default action back; the signal stays blocked
    // until the handler returns, and then ends the process as it would have.
    raise(signal_number);
}

class BlockedSignals {
public:
    BlockedSignals() {
        const sigset_t set = cleanup_signals();
        sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~BlockedSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t before_{};
};

void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    const sigset_t all_of_them = cleanup_signals();
    for_each_cleanup_signal([&all_of_them](int signal_number) {
        struct sigaction before {};
        if (sigaction(signal_number, nullptr, &before) != 0) return;
        // A signal the caller ignores (nohup, a shell's background job)
        // stays ignored, and one already handled (by a sanitizer's
        // runtime) keeps its handler.
        if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) return;
        struct sigaction action {};
        action.sa_handler = remove_and_reraise;
        action.sa_mask = all_of_them;
        action.sa_flags = SA_RESETHAND;
        sigaction(signal_number, &action, nullptr);
    });
}

void arm(int dir_fd, const std::string& name) {
    armed_dir_fd = dir_fd;
    std::memcpy(armed_name, name.c_str(), name.size() + 1);
    armed = 1;
}

void disarm() { armed = 0; }

std::string unpredictable_suffix() {
    unsigned long long value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        static unsigned long long counter = 0;
        value = (static_cast<unsigned long long>(getpid()) << 32) ^ static_cast<unsigned long long>(std::time(nullptr)) ^
                ++counter;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

std::string errno_text(int error_number) { return std::strerror(error_number); }

}  // namespace

sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for_each_cleanup_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
    return set;
}

std::string temporary_name_beside(const std::string& name) {
    std::string temporary = ".";
    temporary.append(name, 0, NAME_KEPT);
    temporary += ".cardimg-";
    return temporary + unpredictable_suffix();
}

int rename_no_replace(int dir_fd, const char* from, const char* to) {
    if (renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // A file system without it: a hard link cannot replace anything either.
    if (linkat(dir_fd, from, dir_fd, to, 0) == 0) {
        unlinkat(dir_fd, from, 0);
        return 0;
    }
    if (errno == EEXIST) return -1;
    // Nor hard links: look, then rename.
    struct stat st {};
    if (fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(dir_fd, from, dir_fd, to);
}

AtomicOutput::~AtomicOutput() {
    discard();
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool AtomicOutput::prepare(const std::string& path, bool replace, std::string& error) {
    path_ = path;
    shown_ = shown_bytes(path);
    replace_ = replace;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
        error = shown_ + ": refused: names a directory, not a file";
        return false;
    }
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) {
        const int open_errno = errno;
        error = shown_bytes(dir) + ": " + errno_text(open_errno);
        return false;
    }
    struct stat st {};
    if (fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        error = shown_ + ": " + errno_text(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        error = shown_ + ": refused: a symbolic link is in the way";
    } else if (!S_ISREG(st.st_mode)) {
        error = shown_ + ": refused: exists and is not a regular file";
    } else if (!replace) {
        error = shown_ + ": refused: exists (--force replaces it)";
    } else {
        return true;
    }
    return false;
}

bool AtomicOutput::create(std::string& error) {
    install_handlers();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name_beside(name_);
        BlockedSignals blocked;
        const int fd = ::openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = name;
            arm(dir_fd_, name);
            return true;
        }
        if (errno != EEXIST) {
            error = shown_ + ": cannot create a file beside it: " + errno_text(errno);
            return false;
        }
    }
    error = shown_ + ": cannot create a file beside it: every name tried is taken";
    return false;
}

bool AtomicOutput::commit(std::string& error) {
    // A write the system deferred may fail only here.
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        error = shown_ + ": write failed: " + errno_text(errno);
        discard();
        return false;
    }
    int renamed = 0;
    int rename_errno = 0;
    {
        BlockedSignals blocked;
        renamed = replace_ ? renameat(dir_fd_, temporary_.c_str(), dir_fd_, name_.c_str())
                           : rename_no_replace(dir_fd_, temporary_.c_str(), name_.c_str());
        rename_errno = errno;
        if (renamed == 0) {
            disarm();
            temporary_.clear();
        }
    }
    if (renamed != 0) {
        error = rename_errno == EEXIST ? shown_ + ": refused: exists (--force replaces it)"
                                       : shown_ + ": cannot rename into place: " + errno_text(rename_errno);
        discard();
        return false;
    }
    return true;
}

void AtomicOutput::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (temporary_.empty()) return;
    BlockedSignals blocked;
    unlinkat(dir_fd_, temporary_.c_str(), 0);
    disarm();
    temporary_.clear();
}

}  // namespace talverin::cardimg
