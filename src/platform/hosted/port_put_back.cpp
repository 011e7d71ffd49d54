#include "platform/hosted/port_put_back.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/hosted/fatal_signals.h"

namespace talverin {
namespace {

enum class Kind : std::uint8_t { TTY, TERMINAL, SYSFS_TEXT, PPDEV_CLAIM, REMOTE };
enum State : std::uint8_t { FREE, FILLING, HELD, TAKEN };

// Longer than any put-back a serial server needs (a few dozen bytes) and
// than any attribute's text of a tty.
constexpr std::size_t LONGEST_BYTES = 256;

// A signal's put-back waits at most this long for a tty's output to drain
// and for a server to take its bytes, and this long in all for the
// servers to see the connection's end.
constexpr long long SETTLE_MS = 500;
constexpr long long CLOSE_MS = 1000;

struct Record {
    std::atomic<std::uint8_t> state{FREE};
    std::atomic<pid_t> owner{0};
    Kind kind = Kind::TTY;
    int fd = -1;
    termios settings{};
    std::atomic<bool> has_serial{false};
    serial_struct serial{};
    std::atomic<bool> has_lines{false};
    int raise = 0;
    int drop = 0;
    char path[PATH_MAX] = {};
    std::uint8_t bytes[LONGEST_BYTES] = {};
    std::size_t byte_count = 0;
};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "read from a signal handler");

Record records[PortPutBack::CAPACITY];
std::atomic<int> held_count{0};

// A free record, marked FILLING; -1 when none is.
int claim() {
    for (std::size_t index = 0; index < PortPutBack::CAPACITY; ++index) {
        std::uint8_t expected = FREE;
        if (records[index].state.compare_exchange_strong(expected, FILLING)) return static_cast<int>(index);
    }
    return -1;
}

void hold(int index) {
    Record& record = records[index];
    record.owner.store(getpid());
    record.state.store(HELD);
    if (held_count.fetch_add(1) == 0) arm_fatal_signals(put_back_held_ports);
}

long long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int ms_until(long long deadline) {
    const long long left = deadline - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

void rest_a_millisecond() {
    const timespec rest{0, 1'000'000};
    nanosleep(&rest, nullptr);
}

void put_back_tty(const Record& record, long long settle_by) {
    if (record.has_serial.load()) ioctl(record.fd, TIOCSSERIAL, &record.serial);
    // What was written leaves at the speed it was written at, if the line
    // takes it within the time: a line that does not is set at once.
    bool drained = false;
    for (;;) {
        int queued = 0;
        if (ioctl(record.fd, TIOCOUTQ, &queued) != 0 || queued == 0) {
            drained = true;
            break;
        }
        if (ms_until(settle_by) == 0) break;
        rest_a_millisecond();
    }
    while (tcsetattr(record.fd, drained ? TCSADRAIN : TCSANOW, &record.settings) != 0 && errno == EINTR) {
    }
    if (record.has_lines.load()) {
        if (record.raise != 0) ioctl(record.fd, TIOCMBIS, &record.raise);
        if (record.drop != 0) ioctl(record.fd, TIOCMBIC, &record.drop);
    }
}

// As a process in the background may: with SIGTTOU held back.
void put_back_terminal(const Record& record) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    termios now{};
    if (tcgetattr(record.fd, &now) == 0) {
        now.c_lflag |= record.settings.c_lflag;
        while (tcsetattr(record.fd, TCSANOW, &now) != 0 && errno == EINTR) {
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void write_sysfs_text(const Record& record) {
    const int fd = open(record.path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat file {};
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        while (write(fd, record.bytes, record.byte_count) < 0 && errno == EINTR) {
        }
    }
    close(fd);
}

void send_remote(const Record& record, long long settle_by) {
    std::size_t done = 0;
    while (done < record.byte_count) {
        const ssize_t sent =
            send(record.fd, record.bytes + done, record.byte_count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ms_until(settle_by) > 0) {
            pollfd room{record.fd, POLLOUT, 0};
            poll(&room, 1, ms_until(settle_by));
            continue;
        }
        return;
    }
}

void close_remote(const Record& record, long long closed_by) {
    shutdown(record.fd, SHUT_WR);
    std::uint8_t sink[256];
    for (;;) {
        const ssize_t got = recv(record.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got > 0) continue;
        if (got == 0) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        const int left = ms_until(closed_by);
        if (left == 0) return;
        pollfd input{record.fd, POLLIN, 0};
        if (poll(&input, 1, left) <= 0) return;
    }
}

// Each line's settings first, then what lets the port go, so that whoever
// takes it next finds it as it was.
void settle(const Record& record, long long settle_by) {
    switch (record.kind) {
    case Kind::TTY:
        put_back_tty(record, settle_by);
        break;
    case Kind::TERMINAL:
        put_back_terminal(record);
        break;
    case Kind::SYSFS_TEXT:
        write_sysfs_text(record);
        break;
    case Kind::REMOTE:
        send_remote(record, settle_by);
        break;
    case Kind::PPDEV_CLAIM:
        break;
    }
}

void let_go(const Record& record, long long closed_by) {
    switch (record.kind) {
    case Kind::TTY:
        ioctl(record.fd, TIOCNXCL);
        break;
    case Kind::PPDEV_CLAIM:
        ioctl(record.fd, PPRELEASE);
        break;
    case Kind::REMOTE:
        close_remote(record, closed_by);
        break;
    case Kind::TERMINAL:
    case Kind::SYSFS_TEXT:
        break;
    }
}

}  // namespace

PortPutBack& PortPutBack::operator=(PortPutBack&& other) noexcept {
    if (this != &other) {
        release();
        index_ = other.index_;
        other.index_ = -1;
    }
    return *this;
}

PortPutBack PortPutBack::tty(int fd, const termios& found) {
    const int index = claim();
    if (index < 0) return PortPutBack{};
    Record& record = records[index];
    record.kind = Kind::TTY;
    record.fd = fd;
    record.settings = found;
    hold(index);
    return PortPutBack{index};
}

void PortPutBack::add_serial_flags(const serial_struct& found) {
    if (index_ < 0) return;
    Record& record = records[index_];
    record.serial = found;
    record.has_serial.store(true);
}

void PortPutBack::add_modem_lines(int raise, int drop) {
    if (index_ < 0) return;
    Record& record = records[index_];
    record.raise = raise;
    record.drop = drop;
    record.has_lines.store(true);
}

PortPutBack PortPutBack::terminal_flags(int fd, tcflag_t lflags) {
    const int index = claim();
    if (index < 0) return PortPutBack{};
    Record& record = records[index];
    record.kind = Kind::TERMINAL;
    record.fd = fd;
    record.settings = termios{};
    record.settings.c_lflag = lflags;
    hold(index);
    return PortPutBack{index};
}

PortPutBack PortPutBack::sysfs_text(std::string_view path, std::string_view text) {
    if (path.size() >= PATH_MAX || text.size() > LONGEST_BYTES) return PortPutBack{};
    const int index = claim();
    if (index < 0) return PortPutBack{};
    Record& record = records[index];
    record.kind = Kind::SYSFS_TEXT;
    std::memcpy(record.path, path.data(), path.size());
    record.path[path.size()] = '\0';
    std::memcpy(record.bytes, text.data(), text.size());
    record.byte_count = text.size();
    hold(index);
    return PortPutBack{index};
}

PortPutBack PortPutBack::ppdev_claim(int fd) {
    const int index = claim();
    if (index < 0) return PortPutBack{};
    Record& record = records[index];
    record.kind = Kind::PPDEV_CLAIM;
    record.fd = fd;
    hold(index);
    return PortPutBack{index};
}

PortPutBack PortPutBack::remote(int fd, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > LONGEST_BYTES) return PortPutBack{};
    const int index = claim();
    if (index < 0) return PortPutBack{};
    Record& record = records[index];
    record.kind = Kind::REMOTE;
    record.fd = fd;
    if (!bytes.empty()) std::memcpy(record.bytes, bytes.data(), bytes.size());
    record.byte_count = bytes.size();
    hold(index);
    return PortPutBack{index};
}

void PortPutBack::release() {
    if (index_ < 0) return;
    Record& record = records[index_];
    index_ = -1;
    // Out of a handler's reach before it is cleared; one that has taken it
    // already has done its work.
    std::uint8_t expected = HELD;
    record.state.compare_exchange_strong(expected, FILLING);
    record.has_serial.store(false);
    record.has_lines.store(false);
    record.fd = -1;
    record.byte_count = 0;
    record.state.store(FREE);
    if (held_count.fetch_sub(1) == 1) disarm_fatal_signals();
}

void put_back_held_ports() {
    const pid_t self = getpid();
    bool mine[PortPutBack::CAPACITY] = {};
    for (std::size_t index = 0; index < PortPutBack::CAPACITY; ++index) {
        Record& record = records[index];
        std::uint8_t expected = HELD;
        if (!record.state.compare_exchange_strong(expected, TAKEN)) continue;
        // A child forked without exec leaves its parent's ports alone.
        if (record.owner.load() != self) {
            record.state.store(HELD);
            continue;
        }
        mine[index] = true;
    }
    const long long start = now_ms();
    // The ttys' output drained before a FIFO trigger is put back, which
    // clears the UART's FIFOs.
    for (const Kind kind : {Kind::TTY, Kind::TERMINAL, Kind::REMOTE, Kind::SYSFS_TEXT}) {
        for (std::size_t index = 0; index < PortPutBack::CAPACITY; ++index) {
            if (mine[index] && records[index].kind == kind) settle(records[index], start + SETTLE_MS);
        }
    }
    for (std::size_t index = 0; index < PortPutBack::CAPACITY; ++index) {
        if (mine[index]) let_go(records[index], start + CLOSE_MS);
    }
}

}  // namespace talverin
