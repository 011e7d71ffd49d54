// The guest rig's measuring tool, linked statically so that one binary runs
// in the busybox guest and on the host. In the guest it reads what busybox
// cannot (a tty's termios, serial flags, exclusive flag, output queue and
// line status; the parallel port's registers) and watches a run: the FIFO
// trigger, the UART's byte count and modem lines, a USB adapter's latency
// timer, byte count and control requests, the parallel cable's counts,
// sending SIGINT at a chosen point and asking the host, on the console, to
// stall the card writer or to pull the adapter out and plug it back. On the
// host it makes the test tree's data and counts the transfer
// units of a recorded wire.

#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleep_ms(long ms) {
    const timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// ---- a tty's state -------------------------------------------------------

unsigned baud_of(speed_t speed) {
    switch (speed) {
    case B0: return 0;
    case B300: return 300;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return static_cast<unsigned>(speed) + 1'000'000;  // shown, never confused with a baud rate
    }
}

// What is put back must read back the same: every termios field, the
// driver's serial flags and the exclusive flag. The modem lines are shown
// apart, since each open and last close of a tty moves DTR and RTS.
int tty_state(const char* path) {
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("open-failed=%s\n", std::strerror(errno));
        return 1;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        std::printf("tcgetattr-failed=%s\n", std::strerror(errno));
        close(fd);
        return 1;
    }
    std::printf("iflag=%#o oflag=%#o cflag=%#o lflag=%#o line=%d ispeed=%u ospeed=%u cc=", t.c_iflag, t.c_oflag,
                t.c_cflag, t.c_lflag, t.c_line, baud_of(cfgetispeed(&t)), baud_of(cfgetospeed(&t)));
    for (unsigned i = 0; i < NCCS; ++i) std::printf("%02x", t.c_cc[i]);
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        std::printf(" serial-flags=%#x low-latency=%d", static_cast<unsigned>(serial.flags),
                    (serial.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0);
    } else {
        std::printf(" serial-flags=none");
    }
    int exclusive = -1;
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = -1;
    std::printf(" exclusive=%d", exclusive);
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) std::printf(" ; lines=%#x", static_cast<unsigned>(lines));
    // The driver's counts of line changes, as it learnt them from the device.
    serial_icounter_struct counts{};
    if (ioctl(fd, TIOCGICOUNT, &counts) == 0) {
        std::printf(" changes=cts:%d,dsr:%d,dcd:%d rx=%d tx=%d", counts.cts, counts.dsr, counts.dcd, counts.rx, counts.tx);
    }
    std::printf("\n");
    close(fd);
    return 0;
}

// ---- the parallel port's registers, read as the PC would -----------------

std::optional<std::uint8_t> port_byte(int fd, unsigned address) {
    unsigned char value = 0;
    if (pread(fd, &value, 1, static_cast<off_t>(address)) != 1) return std::nullopt;
    return value;
}

int lpt_registers(unsigned base) {
    const int fd = open("/dev/port", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("open-failed=%s\n", std::strerror(errno));
        return 1;
    }
    const auto data = port_byte(fd, base), status = port_byte(fd, base + 1), control = port_byte(fd, base + 2);
    close(fd);
    if (!data || !status || !control) {
        std::printf("read-failed\n");
        return 1;
    }
    std::printf("data=%#04x status=%#04x control=%#04x\n", *data, *status, *control);
    return 0;
}

// ---- watching a run ------------------------------------------------------

struct SerialLine {
    long tx = -1;
    std::string lines;  // as /proc/tty/driver/serial spells them: RTS|CTS|DTR|DSR|CD
};

SerialLine serial_line(unsigned line) {
    SerialLine found;
    std::ifstream in("/proc/tty/driver/serial");
    std::string text;
    const std::string prefix = std::to_string(line) + ":";
    while (std::getline(in, text)) {
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        const std::size_t tx = text.find(" tx:");
        if (tx != std::string::npos) found.tx = std::strtol(text.c_str() + tx + 4, nullptr, 10);
        const std::size_t last = text.rfind(' ');
        if (last != std::string::npos && text.find(':', last) == std::string::npos) found.lines = text.substr(last + 1);
        break;
    }
    return found;
}

bool gone_or_zombie(pid_t pid) {
    const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const std::size_t paren = stat->rfind(')');
    return paren == std::string::npos || paren + 2 >= stat->size() || (*stat)[paren + 2] == 'Z';
}

struct WatchOptions {
    pid_t pid = 0;
    std::string usb;            // ttyUSBn whose latency timer and counts are followed
    long stall_at_tx = -1;      // the host stalls the card writer once this many bytes have gone,
    long stall_ms = 1000;       // ... the wait is measured this long, then SIGINT
    long pull_at_tx = -1;       // the host pulls the adapter out once this many bytes have gone,
    long rest_ms = 2000;        // ... the program's rest is measured this long, then SIGINT
    bool replug = false;        // ... and the host plugs a new one in before the SIGINT
    long wait_ms = -1;          // the program's wait for a card writer switched off is measured
                                // this long, then the card writer is switched on
    int serial = -1;            // ttyS line whose counts, lines and FIFO trigger are followed
    long tx_from = -1;          // its byte count before the run; the first reading if not given
    std::string tty;            // opened once mid-run to see its flags
    long probe_at_tx = -1;      // ... once this many bytes have gone
    long break_at_tx = -1;      // SIGINT once this many bytes have gone
    long lpt_base = -1;         // control register followed
    int parport = -1;           // parportN whose claiming device is followed
    long break_after_ms = -1;   // SIGINT this long after the control register first moved,
                                // or after the start where no parallel port is followed
    std::string cable;          // the parallel cable's counts, followed
    long break_after_stall_ms = -1;  // SIGINT once STROBE has stood still this long, after it moved
    long deadline_ms = 120000;  // SIGINT, then SIGKILL 5 s later: the run must end
    long interval_ms = 2;       // between two looks: each costs the guest's one CPU
};

// One line per change, so the log stays short however long the run.
class Changes {
public:
    explicit Changes(const char* what) : what_(what) {}
    void see(const std::string& value, double at) {
        if (value == last_) return;
        last_ = value;
        if (++count_ <= 40) std::printf("%s %s at=%.3f\n", what_, value.c_str(), at);
        std::fflush(stdout);
    }
    unsigned count() const { return count_; }

private:
    const char* what_;
    std::string last_;
    unsigned count_ = 0;
};

void probe_tty_mid_run(const std::string& path, long tx, double at) {
    std::printf("during tx=%ld at=%.3f ", tx, at);
    std::fflush(stdout);
    tty_state(path.c_str());
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    int queued = -1;
    unsigned lsr = 0;
    const bool have_outq = ioctl(fd, TIOCOUTQ, &queued) == 0;
    const bool have_lsr = ioctl(fd, TIOCSERGETLSR, &lsr) == 0;
    close(fd);
    std::printf("during-queue outq=%d lsr-temt=%s\n", have_outq ? queued : -1,
                have_lsr ? ((lsr & TIOCSER_TEMT) != 0 ? "1" : "0") : "none");
}

// ---- a USB adapter and the program's use of the CPU -----------------------

const char* const CABLE_PARAMETERS = "/sys/module/ftdi_cable/parameters/";

long read_number(const std::string& path) {
    const auto text = read_text(path);
    if (!text || text->empty()) return -1;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    return end != nullptr && *end == '\0' ? value : -1;
}

long cable_count(const char* name) {
    return read_number(std::string(CABLE_PARAMETERS) + name);
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// A request to the host, which reads the guest's console.
void tell_host(const std::string& line) {
    const int fd = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string text = "RIG " + line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
        // Nothing to do: the host's own time-out ends the case.
    }
    close(fd);
}

struct Usage {
    double at = 0;
    double cpu = 0;       // seconds on a CPU (schedstat, in ns)
    long switches = 0;    // voluntary context switches: each sleep is one, and load adds none
    long requests = 0;    // USB control requests
    long queries = 0;     // TIOCMGET calls on the adapter
    long tx = 0;
};

Usage usage_of(pid_t pid) {
    Usage usage;
    usage.at = now_seconds();
    const std::string proc = "/proc/" + std::to_string(pid);
    if (const auto schedstat = read_text(proc + "/schedstat")) {
        usage.cpu = std::strtod(schedstat->c_str(), nullptr) / 1e9;
    }
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            usage.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    usage.requests = cable_count("control_requests");
    usage.queries = cable_count("line_queries");
    usage.tx = cable_count("tx");
    return usage;
}

// "for=S tx=N requests=N queries=N requests-per-s=R queries-per-s=Q cpu=P% wakeups-per-s=W"
// between two readings.
std::string usage_between(const Usage& from, Usage to) {
    const double span = to.at - from.at;
    // Counts the module does not keep stay unknown (-1), never 0.
    if (from.requests < 0) to.requests = from.requests - 1;
    if (from.queries < 0) to.queries = from.queries - 1;
    char text[256];
    std::snprintf(text, sizeof text,
                  "for=%.3f tx=%ld requests=%ld queries=%ld requests-per-s=%.1f queries-per-s=%.1f cpu=%.2f%% "
                  "wakeups-per-s=%.1f",
                  span, to.tx - from.tx, to.requests - from.requests, to.queries - from.queries,
                  span > 0 ? static_cast<double>(to.requests - from.requests) / span : 0.0,
                  span > 0 ? static_cast<double>(to.queries - from.queries) / span : 0.0,
                  span > 0 ? (to.cpu - from.cpu) * 100 / span : 0.0,
                  span > 0 ? static_cast<double>(to.switches - from.switches) / span : 0.0);
    return text;
}

// Sleeps `ms`, or less if the program ends; its usage over that time.
std::string measure(pid_t pid, long ms) {
    const Usage from = usage_of(pid);
    const double until = from.at + static_cast<double>(ms) / 1000;
    while (now_seconds() < until && !gone_or_zombie(pid)) sleep_ms(10);
    return usage_between(from, usage_of(pid));
}

// Waits up to `seconds` for `done`; how long it took, or -1.
template <typename Done>
double wait_until(double seconds, Done done) {
    const double start = now_seconds();
    while (now_seconds() - start < seconds) {
        if (done()) return now_seconds() - start;
        sleep_ms(10);
    }
    return -1;
}

// The card writer switched off: what the program costs while it waits for
// the lines, then the card writer is switched on.
void wait_then_answer(const WatchOptions& options) {
    sleep_ms(300);
    std::printf("waiting %s\n", measure(options.pid, options.wait_ms).c_str());
    std::fflush(stdout);
    std::ofstream answering(std::string(CABLE_PARAMETERS) + "answering");
    answering << "1\n";
}

// The card writer stops answering: what the waiting program costs.
void stall_and_break(const WatchOptions& options, long sent) {
    tell_host("stall-now tx=" + std::to_string(sent));
    // Stalled once the count has stood still for 300 ms.
    long last = cable_count("tx");
    double still_since = now_seconds();
    wait_until(5, [&] {
        const long tx = cable_count("tx");
        if (tx != last) {
            last = tx;
            still_since = now_seconds();
        }
        return now_seconds() - still_since >= 0.3;
    });
    std::printf("stall %s\n", measure(options.pid, options.stall_ms).c_str());
    kill(options.pid, SIGINT);
    std::printf("break tx=%ld\n", sent);
    std::fflush(stdout);
    tell_host("stall-over");
}

// The adapter pulled out, and perhaps a new one plugged in.
void pull_and_break(const WatchOptions& options, long sent) {
    const std::string port = "/sys/bus/usb-serial/devices/" + options.usb;
    tell_host("pull-now tx=" + std::to_string(sent));
    const double pulled = wait_until(10, [&] { return !exists(port); });
    std::printf("pulled tx=%ld after=%.3f\n", sent, pulled);
    std::fflush(stdout);
    sleep_ms(300);
    std::printf("gone-rest %s\n", measure(options.pid, options.rest_ms).c_str());
    std::fflush(stdout);
    if (options.replug) {
        tell_host("plug-now");
        std::string found = "none";
        const double plugged = wait_until(10, [&] {
            for (int n = 0; n < 8; ++n) {
                const std::string name = "ttyUSB" + std::to_string(n);
                if (exists("/sys/bus/usb-serial/devices/" + name) && exists("/dev/" + name)) {
                    found = name;
                    return true;
                }
            }
            return false;
        });
        std::printf("replugged name=%s after=%.3f\n", found.c_str(), plugged);
        std::fflush(stdout);
        sleep_ms(300);
        std::printf("plugged-rest %s\n", measure(options.pid, 1000).c_str());
    }
    kill(options.pid, SIGINT);
    std::printf("break tx=%ld\n", sent);
    std::fflush(stdout);
}

// What the parallel cable module counts: the port's operations, each one
// ppdev ioctl of the program's.
struct CableCounts {
    unsigned long long reads = 0, writes = 0, other = 0, edges = 0;
    // Since STROBE last moved, as the module counts and times it.
    unsigned long long since_edge_operations = 0, since_edge_ms = 0;
    unsigned long long operations() const { return reads + writes + other; }
};

unsigned long long count_in(const std::string& text, const std::string& name) {
    const std::string key = " " + name + "=";
    const std::size_t at = (" " + text).find(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + key.size() - 1, nullptr, 0);
}

CableCounts cable_counts(const std::string& text) {
    CableCounts counts;
    counts.reads = count_in(text, "reads");
    counts.writes = count_in(text, "data-writes") + count_in(text, "control-writes");
    counts.other = count_in(text, "direction-changes") + count_in(text, "control-reads") + count_in(text, "data-reads");
    counts.edges = count_in(text, "strobe-edges");
    counts.since_edge_operations = count_in(text, "since-edge-operations");
    counts.since_edge_ms = count_in(text, "since-edge-ms");
    return counts;
}

int watch(const WatchOptions& options) {
    const double start = now_seconds();
    Changes trig("trig"), lines("lines"), control("control"), active("active"), latency("latency");
    const std::string latency_path =
        options.usb.empty() ? "" : "/sys/bus/usb-serial/devices/" + options.usb + "/latency_timer";
    bool stalled = false, pulled = false;
    if (!options.usb.empty() && options.wait_ms >= 0) {
        latency.see(read_text(latency_path).value_or("gone"), 0);
        wait_then_answer(options);
    }
    std::optional<Usage> sending_from;
    Usage sending_to;
    const std::string trig_path =
        options.serial >= 0 ? "/sys/class/tty/ttyS" + std::to_string(options.serial) + "/rx_trig_bytes" : "";
    const int port_fd = options.lpt_base >= 0 ? open("/dev/port", O_RDONLY | O_CLOEXEC) : -1;
    const std::string active_path =
        options.parport >= 0 ? "/proc/sys/dev/parport/parport" + std::to_string(options.parport) + "/devices/active"
                             : "";
    long tx0 = options.tx_from, last_tx = -1;
    // When the UART's count first and last moved: the line's pace, without
    // the detection before it.
    double tx_first_moved = -1, tx_last_moved = -1;
    bool probed = false, broke = false, killed = false;
    double control_moved = -1, interrupted_at = -1;
    std::string first_control;
    // STROBE's last move, and the counts then and half a second into a
    // stand-still (past the reads that follow a move at once).
    CableCounts moved_counts, steady_counts;
    double strobe_moved = -1, steady_from = -1;
    for (;;) {
        const double at = now_seconds() - start;
        if (gone_or_zombie(options.pid)) break;
        if (!trig_path.empty()) trig.see(read_text(trig_path).value_or("unreadable"), at);
        if (options.serial >= 0) {
            const SerialLine line = serial_line(static_cast<unsigned>(options.serial));
            if (tx0 < 0) tx0 = line.tx;
            if (last_tx >= 0 && line.tx != last_tx) {
                if (tx_first_moved < 0) tx_first_moved = at;
                tx_last_moved = at;
            }
            last_tx = line.tx;
            lines.see(line.lines, at);
            const long sent = line.tx - tx0;
            if (!probed && options.probe_at_tx >= 0 && sent >= options.probe_at_tx && !options.tty.empty()) {
                probed = true;
                probe_tty_mid_run(options.tty, sent, at);
            }
            if (!broke && options.break_at_tx >= 0 && sent >= options.break_at_tx) {
                broke = true;
                kill(options.pid, SIGINT);
                std::printf("break tx=%ld at=%.3f\n", sent, at);
            }
        }
        if (!options.usb.empty()) {
            latency.see(read_text(latency_path).value_or("gone"), at);
            const long tx = cable_count("tx");
            if (tx0 < 0) tx0 = tx;
            last_tx = tx;
            const long sent = tx - tx0;
            if (!probed && options.probe_at_tx >= 0 && sent >= options.probe_at_tx && !options.tty.empty()) {
                probed = true;
                probe_tty_mid_run(options.tty, sent, at);
                // The data flows: what each byte costs is counted from here.
                sending_from = usage_of(options.pid);
                sending_to = *sending_from;
            } else if (sending_from && !stalled && !pulled && tx != sending_to.tx) {
                sending_to = usage_of(options.pid);
            }
            if (!stalled && options.stall_at_tx >= 0 && sent >= options.stall_at_tx) {
                stalled = broke = true;
                stall_and_break(options, sent);
            }
            if (!pulled && options.pull_at_tx >= 0 && sent >= options.pull_at_tx) {
                pulled = broke = true;
                pull_and_break(options, sent);
            }
        }
        if (!active_path.empty()) active.see(read_text(active_path).value_or("unreadable"), at);
        if (port_fd >= 0) {
            const auto value = port_byte(port_fd, static_cast<unsigned>(options.lpt_base) + 2);
            char text[8];
            std::snprintf(text, sizeof text, "%#04x", value.value_or(0xFFFF));
            if (first_control.empty()) first_control = text;
            control.see(text, at);
            if (control_moved < 0 && first_control != text) control_moved = at;
            if (!broke && options.break_after_ms >= 0 && control_moved >= 0 &&
                (at - control_moved) * 1000 >= static_cast<double>(options.break_after_ms)) {
                broke = true;
                kill(options.pid, SIGINT);
                std::printf("break polled-for=%.3f at=%.3f\n", at - control_moved, at);
            }
        }
        if (!options.cable.empty()) {
            const CableCounts counts = cable_counts(read_text(options.cable).value_or(""));
            if (strobe_moved < 0 || counts.edges != moved_counts.edges) {
                strobe_moved = at;
                moved_counts = counts;
                steady_from = -1;
            } else if (steady_from < 0 && at - strobe_moved >= 0.5) {
                steady_from = at;
                steady_counts = counts;
            }
            if (!broke && options.break_after_stall_ms >= 0 && counts.edges > 0 &&
                (at - strobe_moved) * 1000 >= static_cast<double>(options.break_after_stall_ms)) {
                broke = true;
                kill(options.pid, SIGINT);
                std::printf("break stalled-for=%.3f edges=%llu at=%.3f\n", at - strobe_moved, counts.edges, at);
                std::printf("waiting for=%.3f operations=%llu steady-for=%.3f steady-operations=%llu\n",
                            static_cast<double>(counts.since_edge_ms) / 1000, counts.since_edge_operations,
                            steady_from < 0 ? 0.0 : at - steady_from,
                            steady_from < 0 ? 0ULL : counts.operations() - steady_counts.operations());
            }
        }
        if (!broke && port_fd < 0 && options.break_after_ms >= 0 &&
            at * 1000 >= static_cast<double>(options.break_after_ms)) {
            broke = true;
            kill(options.pid, SIGINT);
            std::printf("break waited=%.3f at=%.3f\n", at, at);
        }
        if (at * 1000 >= static_cast<double>(options.deadline_ms)) {
            if (interrupted_at < 0) {
                interrupted_at = at;
                kill(options.pid, SIGINT);
                std::printf("deadline at=%.3f: SIGINT\n", at);
            } else if (!killed && at - interrupted_at >= 5) {
                killed = true;
                kill(options.pid, SIGKILL);
                std::printf("deadline at=%.3f: SIGKILL\n", at);
            }
        }
        std::fflush(stdout);
        sleep_ms(options.interval_ms);
    }
    if (port_fd >= 0) close(port_fd);
    if (sending_from) std::printf("sending %s\n", usage_between(*sending_from, sending_to).c_str());
    if (tx_first_moved >= 0) {
        std::printf("tx-moved first=%.3f last=%.3f\n", tx_first_moved, tx_last_moved);
    }
    std::printf("watched for=%.3f tx=%ld trig-changes=%u line-changes=%u control-changes=%u active-changes=%u\n",
                now_seconds() - start, tx0 >= 0 && last_tx >= 0 ? last_tx - tx0 : -1, trig.count(), lines.count(),
                control.count(), active.count());
    return 0;
}

// ---- host side: the tree's data and the wire's units ---------------------

// Bytes no simple pattern repeats, so a shifted or dropped byte shows.
int pattern(long count, unsigned seed) {
    std::uint32_t state = seed;
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<unsigned char>(state >> 24));
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}

// A unit: 4-byte little-endian length, the data, their 16-bit sum (little
// endian), a terminator.
int wire_figures(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::printf("unreadable\n");
        return 1;
    }
    const std::vector<unsigned char> wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    unsigned units = 0, sums_ok = 0, etb = 0, eot = 0, other = 0;
    std::uint64_t data_bytes = 0;
    bool partial = false;
    while (at < wire.size()) {
        if (wire.size() - at < 4) {
            partial = true;
            break;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(wire[at]) | static_cast<std::uint32_t>(wire[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(wire[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(wire[at + 3]) << 24;
        if (wire.size() - at - 4 < static_cast<std::uint64_t>(length) + 3) {
            partial = true;
            break;
        }
        at += 4;
        std::uint16_t sum = 0;
        for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint16_t>(sum + wire[at + i]);
        at += length;
        const std::uint16_t sent = static_cast<std::uint16_t>(wire[at] | wire[at + 1] << 8);
        at += 2;
        const unsigned char terminator = wire[at++];
        ++units;
        data_bytes += length;
        if (sent == sum) ++sums_ok;
        if (terminator == 0x17) ++etb; else if (terminator == 0x04) ++eot; else ++other;
    }
    std::printf("bytes=%zu units=%u sums-ok=%u data=%llu etb=%u eot=%u other=%u partial=%d\n", wire.size(), units,
                sums_ok, static_cast<unsigned long long>(data_bytes), etb, eot, other, partial ? 1 : 0);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: guest_probe now | tty-state TTY | lpt-registers BASE |\n"
                 "       watch --pid P [--serial LINE --tx-from N --tty TTY --probe-at-tx N --break-at-tx N]\n"
                 "             [--lpt BASE --parport N --break-after-ms N] [--cable COUNTS --break-after-stall-ms N]\n"
                 "             [--usb TTYUSB --tty TTY --probe-at-tx N [--stall-at-tx N --stall-ms N]\n"
                 "              [--pull-at-tx N --rest-ms N --replug 0|1] [--wait-ms N]] [--deadline-ms N]\n"
                 "             [--interval-ms N] |\n"
                 "       pattern COUNT SEED | wire-figures FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string& command = args[0];
    if (command == "now" && args.size() == 1) {
        std::printf("%.3f\n", now_seconds());
        return 0;
    }
    if (command == "tty-state" && args.size() == 2) return tty_state(args[1].c_str());
    if (command == "lpt-registers" && args.size() == 2) {
        return lpt_registers(static_cast<unsigned>(std::strtoul(args[1].c_str(), nullptr, 0)));
    }
    if (command == "pattern" && args.size() == 3) {
        return pattern(std::strtol(args[1].c_str(), nullptr, 10),
                       static_cast<unsigned>(std::strtoul(args[2].c_str(), nullptr, 10)));
    }
    if (command == "wire-figures" && args.size() == 2) return wire_figures(args[1].c_str());
    if (command == "watch") {
        WatchOptions options;
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            const std::string& name = args[i];
            const std::string& value = args[i + 1];
            const long number = std::strtol(value.c_str(), nullptr, 0);
            if (name == "--pid") options.pid = static_cast<pid_t>(number);
            else if (name == "--serial") options.serial = static_cast<int>(number);
            else if (name == "--tx-from") options.tx_from = number;
            else if (name == "--tty") options.tty = value;
            else if (name == "--probe-at-tx") options.probe_at_tx = number;
            else if (name == "--break-at-tx") options.break_at_tx = number;
            else if (name == "--lpt") options.lpt_base = number;
            else if (name == "--parport") options.parport = static_cast<int>(number);
            else if (name == "--break-after-ms") options.break_after_ms = number;
            else if (name == "--cable") options.cable = value;
            else if (name == "--break-after-stall-ms") options.break_after_stall_ms = number;
            else if (name == "--deadline-ms") options.deadline_ms = number;
            else if (name == "--usb") options.usb = value;
            else if (name == "--stall-at-tx") options.stall_at_tx = number;
            else if (name == "--stall-ms") options.stall_ms = number;
            else if (name == "--pull-at-tx") options.pull_at_tx = number;
            else if (name == "--rest-ms") options.rest_ms = number;
            else if (name == "--replug") options.replug = number != 0;
            else if (name == "--wait-ms") options.wait_ms = number;
            else if (name == "--interval-ms" && number >= 1) options.interval_ms = number;
            else return usage();
        }
        if (options.pid <= 0 || args.size() % 2 != 1) return usage();
        return watch(options);
    }
    return usage();
}
