// The hosted serial link, end to end: the whole program (the pty rig,
// sending a temporary tree) over a pseudo-terminal to a card writer on the
// master that keeps a 38400 baud line's pace, and beside it a floor, a
// minimal PC that answers each ACK at once, so that what the pty and the
// scheduler cost is known. Prints a table of figures; a benchmark, never a
// test: no figure makes it fail, only a fault on the link does.
//
//   bench_serial_link [--quick | --full] [--rows] [--programs DIR]
//
// --rows runs only the paced sending and prints bench/run's rows: system
// calls per byte and CPU while sending, each beside the floor's.
// --programs DIR takes the programs under test (talverin, talverin-on-pty)
// from another build, an earlier commit's say, against this build's floor.

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "far_end.h"
#include "figure_table.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::bench {
namespace {

using testing::built_program;
using testing::ChildResult;
using testing::PtyPair;
using testing::SpawnedChild;
using testing::SpawnOptions;
using namespace std::chrono_literals;

// A byte and its ACK are 20 bits on the wire, and 38400 / 20 = 1920. WIRE_ROUND_TRIP is the same
// figure as a time, rounded to whole nanoseconds, so 1e9 / 520833 comes to about 1920.001 and not
// exactly this. throughput_rows() compares against this constant with !=, so the paced table must
// pass the constant itself.
constexpr double LINE_CEILING = 1920.0;  // bytes/s: 38400 baud, 10 bits a byte, one ACK each
constexpr Nanos MS = 1'000'000;
constexpr const char* FLOOR_PROGRAM = "serial_link_floor_pc";
// Counted after the opening, like every stall_after. It has to stay below the wire length of the
// smaller mode (a 6,144-byte file plus its framing), or the sender would finish before the far end
// stalls and run_stall() would report an error.
constexpr std::size_t STALL_AT = 1'000;  // inside the data file's unit
constexpr auto STALL_SPAN = 5s;
constexpr auto SILENT_SPAN = 3s;
// Ctrl-C goes this long after an ENQ: the start of a fresh answer window,
// the longest a user can wait for it.
constexpr auto BREAK_AFTER_ENQ = 50ms;
// Stands for "no reading". A real CPU time cannot be negative, whereas zero is a valid reading for
// a process that has just started, so zero could not serve here.
constexpr std::chrono::microseconds NO_CPU_TIME{-1};

// The size of a whole benchmark run. The two byte limits must be smaller than the wire of a
// file_bytes file, because those runs end by the far end stalling and not by the card being
// complete.
struct Mode {
    const char* name;
    std::size_t file_bytes;
    int runs;
    std::size_t one_ms_bytes;      // taken in each run with the ACK held back 1 ms more
    std::size_t sixteen_ms_bytes;  // and 16 ms more
    int stall_runs;
    int silent_runs;
    int enq_runs;
    // ENQs are watched for at least this many intervals over at least
    // this long, or until the first ENQ that comes after enq_most_span.
    std::size_t enq_intervals;
    // Both the interval count and this span must be met for the normal end; enq_most_span alone is
    // enough to stop. See run_unanswered().
    std::chrono::seconds enq_least_span;
    std::chrono::seconds enq_most_span;
};

// At 1920 B/s the 6,144 bytes take at least 3.2 s, which leaves room for the one-second perf
// sample in run_sending(). The 20,000 bytes of FULL take at least 10.4 s.
constexpr Mode QUICK{"quick", 6'144, 3, 600, 100, 2, 2, 1, 5, 3s, 20s};
constexpr Mode FULL{"full", 20'000, 5, 2'000, 300, 3, 3, 3, 10, 5s, 25s};

// Also decides the column: wherever figures are kept in arrays of two by sender, index 0 is
// PROGRAM and index 1 is FLOOR.
enum class Sender { PROGRAM, FLOOR };

const char* name_of(Sender who) {
    return who == Sender::PROGRAM ? "program" : "floor";
}

// Filled by error() during the whole benchmark and read once at the end of run(), where any entry
// turns the exit code into 1.
std::vector<std::string> errors;

// Reports at once but does not stop anything: the caller gives up its own run, the remaining runs
// still take place and the table is still printed from what succeeded.
void error(const std::string& what) {
    std::fprintf(stderr, "bench_serial_link: ERROR: %s\n", what.c_str());
    errors.push_back(what);
}

// Goes to stderr, so that stdout holds nothing but the table and can be redirected to a file.
void progress(const std::string& what) {
    std::fprintf(stderr, "bench_serial_link: %s\n", what.c_str());
}

// The tree that is sent, the bytes of its one file, and the wire a
// program run produced, which the floor plays back.
class Scratch {
public:
    // mkdtemp() replaces the X's in place, which is why the pattern is a writable string, and why
    // root_ is set from it after the call and not before.
    explicit Scratch(std::size_t file_bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tv-serial-link-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directory(root_ / "SRC");
        // Deterministic bytes that are not all alike, so a sum can be wrong.
        std::uint32_t state = 0x2545F491;
        // The bytes are kept in memory as well as written to disk, since run_sending() later looks
        // for them in the card image.
        file_.resize(file_bytes);
        for (std::uint8_t& byte : file_) {
            // One xorshift step, of which the low 8 bits are used. The seed must not be zero:
            // shifting and xoring zero gives zero again, and the whole file would be zero bytes.
            // The fixed seed gives the same file in each benchmark run, so two builds are measured
            // on equal data.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<std::uint8_t>(state);
        }
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a sender can open the file.
        std::ofstream(root_ / "SRC" / "DATA.BIN", std::ios::binary)
            .write(reinterpret_cast<const char*>(file_.data()), static_cast<std::streamsize>(file_.size()));
    }
    ~Scratch() {
        // The overload with an error code is used because a destructor must not let an exception
        // out; a directory that cannot be removed is left behind silently.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // The destructor deletes the directory, so a copy going out of scope would take the tree away
    // from the object it was copied from.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string root() const { return root_.string(); }
    const std::vector<std::uint8_t>& file() const { return file_; }
    std::string wire_path() const { return (root_ / "wire").string(); }
    // Zero means that no wire has been recorded yet. The floor cannot play until this changes.
    std::size_t wire_bytes() const { return wire_bytes_; }
    // The wire is stored beside SRC and not inside it. The program is told to send SRC, so a file
    // in there would become part of the tree and change the wire of the next run.
    void keep_wire(const std::vector<std::uint8_t>& wire) {
        std::ofstream(wire_path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(wire.data()), static_cast<std::streamsize>(wire.size()));
        wire_bytes_ = wire.size();
    }

private:
    std::filesystem::path root_;
    std::vector<std::uint8_t> file_;
    std::size_t wire_bytes_ = 0;
};

// Ended, without reaping it: its /proc entry stays readable.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    // With WNOHANG, waitid() also returns 0 when the child is still running, so the return value
    // alone does not tell. In that case si_pid stays 0, which is why info is zeroed first and the
    // pid compared. WNOWAIT leaves the child to be reaped by a later wait.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

double seconds_of(Nanos span) {
    return static_cast<double>(span) / 1e9;
}

// Takes a chrono duration of any unit. A plain Nanos fits both overloads equally well, and the
// language then prefers the one that is not a template, so it is read as nanoseconds.
template <typename Duration>
double seconds_of(Duration span) {
    return std::chrono::duration<double>(span).count();
}

SpawnOptions options_for(const PtyPair& pty, const Scratch& scratch) {
    SpawnOptions options;
    // The program finds its port through this variable. The floor is given the tty as an argument
    // and does not read the environment.
    options.env = {{"TALVERIN_COM1", pty.slave_path()}};
    // Makes the relative argument SRC from args_of() resolve to the scratch tree.
    options.working_dir = scratch.root();
    return options;
}

// Where the programs under test come from; empty for this build.
std::string programs_dir;

std::string program_under_test(const std::string& name) {
    return programs_dir.empty() ? built_program(name) : programs_dir + "/" + name;
}

std::string program_of(Sender who) {
    // --programs does not apply to the floor. Two builds compared this way are both set against
    // the same floor program, so a difference between them is not hidden by a different floor.
    return who == Sender::PROGRAM ? program_under_test("talverin-on-pty") : built_program(FLOOR_PROGRAM);
}

// Wake-ups: the times the process went to sleep and was woken, its
// voluntary context switches.
double wakeups_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 is a test for "starts with", which keeps the
        // nonvoluntary_ctxt_switches line from matching. The label with its colon is 24
        // characters, so the number is parsed from there; strtod skips the tab in front of it.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::strtod(line.c_str() + 24, nullptr);
    }
    // Reached when the entry cannot be read or lacks the line. NAN passes through the later
    // arithmetic and ends up as "-" in the table.
    return NAN;
}

// System calls of `pid` over `span`, counted by perf where it can (root,
// tracepoints); NAN for each when it cannot.
struct Syscalls {
    double all = NAN, ioctl = NAN;
};

Syscalls count_syscalls(pid_t pid, std::chrono::milliseconds span) {
    Syscalls counted;
    // perf counts for as long as its sleep command runs. The order of the redirections matters:
    // stderr, where perf writes its counts, is first pointed at the pipe, and stdout is then
    // discarded. Swapped round, both would go to /dev/null. -x, puts the count first on the line,
    // followed by comma-separated fields.
    const std::string command = "perf stat -x, -e raw_syscalls:sys_enter,syscalls:sys_enter_ioctl -p " +
                                std::to_string(pid) + " -- sleep " + std::to_string(seconds_of(span)) +
                                " 2>&1 >/dev/null";
    std::FILE* perf = popen(command.c_str(), "r");
    if (perf == nullptr) {
        // The caller takes its own readings before and after this call, so the span is waited out
        // here to keep them that far apart.
        std::this_thread::sleep_for(span);
        return counted;
    }
    char line[512];
    while (std::fgets(line, sizeof line, perf) != nullptr) {
        const std::string text = line;
        char* end = nullptr;
        const double value = std::strtod(line, &end);
        // A line that does not begin with a number is a message or a marker for an event that was
        // not counted. Skipping it leaves the field at NAN, which differs from a true count of
        // zero.
        if (end == line) continue;
        // The two names do not contain each other, so a line can set one of the fields but not
        // both: the total's name has the raw_ prefix and the other has the _ioctl ending.
        if (text.find("raw_syscalls:sys_enter") != std::string::npos) counted.all = value;
        if (text.find("syscalls:sys_enter_ioctl") != std::string::npos) counted.ioctl = value;
    }
    pclose(perf);
    return counted;
}

std::vector<std::string> args_of(Sender who, const PtyPair& pty, const Scratch& scratch) {
    if (who == Sender::PROGRAM) return {"SRC"};
    // This is the argument order of serial_link_floor_pc: the tty, then the recorded wire.
    return {pty.slave_path(), scratch.wire_path()};
}

bool ended_as(const ChildResult& result, Sender who, bool broken, const std::string& what) {
    // There are three right endings. A run left alone must exit with 0. After SIGINT the program
    // must handle it and exit with 1, while the floor installs no handler and so must be killed by
    // the signal itself. Reaching the timeout is wrong in all cases.
    bool right = false;
    if (result.timed_out) {
        error(what + ": did not end, killed");
        return false;
    }
    if (!broken) {
        right = result.exited && result.exit_code == 0;
    } else if (who == Sender::PROGRAM) {
        right = result.exited && result.exit_code == 1;
    } else {
        right = !result.exited && result.signal == SIGINT;
    }
    if (!right) {
        error(what + ": ended with " +
              (result.exited ? "exit code " + std::to_string(result.exit_code)
                             : "signal " + std::to_string(result.signal)) +
              (result.err.empty() ? std::string() : ", stderr: " + result.err));
    }
    return right;
}

// One run that sends bytes at the far end's pace.
struct Sending {
    // NAN marks a figure that could not be taken. Spread::add() drops it, so one missing figure
    // does not spoil the others of the same run.
    double throughput = NAN;  // bytes/s
    double turnaround_median_us = NAN;
    double turnaround_p99_us = NAN;
    double cpu_share = NAN;
    double ack_late_p99_us = NAN;
    double syscalls_per_byte = NAN;  // over a second of the data phase
    double ioctls_per_byte = NAN;
};

// `limit`: take that many bytes, then stall and break the run off.
std::optional<Sending> run_sending(Sender who, Nanos ack_delay, std::optional<std::size_t> limit, Scratch& scratch,
                                   const std::string& what) {
    // The floor depends on an earlier program run that completed and recorded its wire. If none
    // did, this is reported here instead of starting a floor with nothing to send.
    if (who == Sender::FLOOR && scratch.wire_bytes() == 0) {
        error(what + ": no wire recorded for the floor to play");
        return std::nullopt;
    }
    PtyPair pty;
    // Null at first because the far end is built before the child exists; until the pointer is set
    // the callback answers NO_CPU_TIME. It is declared before the far end, so it is destroyed
    // after it and the reference held by the callback stays valid.
    std::atomic<const SpawnedChild*> sender{nullptr};
    FarEndPlan plan;
    plan.ack_delay = ack_delay;
    plan.stall_after = limit;
    // Read from the far end's thread; the child is reaped only after the
    // far end is done with it, but a failed read must not end the bench.
    plan.sender_cpu = [&sender] {
        const SpawnedChild* child = sender.load();
        try {
            return child ? child->cpu_time() : NO_CPU_TIME;
        } catch (const std::exception&) {
            return NO_CPU_TIME;
        }
    };
    // Built before the sender is started, so that the master has its reader in place when the
    // first ENQ arrives.
    FarEnd far(pty.master(), plan);
    SpawnedChild child(program_of(who), args_of(who, pty, scratch), options_for(pty, scratch));
    sender = &child;

    // An estimate used for the deadline and for placing the perf sample, not for judging the
    // result. Before a wire is recorded, the file size plus 100 bytes of framing stands in for it.
    const std::size_t expected = limit ? *limit : std::max(scratch.wire_bytes(), scratch.file().size() + 100);
    // Allows 3 ms a byte on top of the ACK delay, and 20 s for starting up. The first quick paced
    // run expects 6,244 bytes at 3.52 ms, about 22 s, so it may last 42 s; at line speed it needs
    // a little over 3 s.
    const Nanos deadline = monotonic_now() + static_cast<Nanos>(expected) * (ack_delay + 3 * MS) + 20'000 * MS;
    bool reached = false;
    Nanos ended_at = 0;
    double syscalls_per_byte = NAN;
    double ioctls_per_byte = NAN;
    bool counted = false;
    // The assignment inside the condition is intended. A break out of the loop leaves reached
    // false, and that is how the code below tells giving up from success.
    while (!(reached = limit ? far.stalled() : far.card_done())) {
        const Nanos now = monotonic_now();
        // A second of the data phase, well inside it, under perf.
        const std::size_t taken_before = far.taken();
        // Taken at most once a run, and not on limited runs, which are short. At 1920 B/s a second
        // covers at most 1,920 bytes, so with more than 3,000 still to come a paced run does not
        // run out of data during the sample.
        if (!counted && !limit && taken_before > 200 && taken_before + 3'000 < expected) {
            counted = true;
            const Syscalls calls = count_syscalls(child.pid(), 1s);
            const std::size_t taken_after = far.taken();
            // Divides by the bytes taken during the same call, and guards against a sender that
            // made no progress. Where perf could not count, the NAN carries through.
            if (taken_after > taken_before) {
                syscalls_per_byte = calls.all / static_cast<double>(taken_after - taken_before);
                ioctls_per_byte = calls.ioctl / static_cast<double>(taken_after - taken_before);
            }
            // The sample has taken about a second, so the end condition is checked again with a
            // fresh time before the deadline is looked at.
            continue;
        }
        if (now > deadline) break;
        // The sender may end before the far end has read its last byte.
        if (ended_at == 0 && has_ended(child.pid())) ended_at = now;
        // A sender that has ended gets one more second for its last bytes to be read. After that
        // nothing more can come, and a crash is reported now instead of at the deadline.
        if (ended_at != 0 && now - ended_at > 1'000 * MS) break;
        std::this_thread::sleep_for(1ms);
    }
    if (!reached) error(what + ": the far end took " + std::to_string(far.taken()) + " bytes only");
    // A limited run leaves the sender waiting for an ACK that will not come, so it has to be
    // interrupted before it can be waited for.
    if (limit) child.send(SIGINT);
    const ChildResult result = child.wait(30s);
    sender = nullptr;
    FarEndLog log = far.finish();

    // The short circuit keeps a run that was already reported as incomplete from adding a second
    // error about how it ended.
    bool sound = reached && ended_as(result, who, limit.has_value(), what);
    for (const std::string& fault : log.faults) {
        error(what + ": " + fault);
        sound = false;
    }
    // These checks need the whole card. A limited run stops in the middle, so for it only the
    // faults of single units count.
    if (!limit) {
        if (!log.card_complete) {
            error(what + ": the card is not complete: " + log.card_missing);
            sound = false;
        } else if (std::search(log.image.begin(), log.image.end(), scratch.file().begin(), scratch.file().end()) ==
                   log.image.end()) {
            error(what + ": the card does not hold the file's bytes");
            sound = false;
        } else if (who == Sender::PROGRAM && scratch.wire_bytes() == 0) {
            // Recorded once, from the first complete program run whose card also held the file.
            // Later floor runs all play this same wire, whatever later program runs do.
            scratch.keep_wire(log.wire);
        }
    }
    // Two bytes are the least that give one interval; with fewer, the figures below would have
    // nothing to divide by.
    if (!sound || log.byte_read.size() < 2) return std::nullopt;

    Sending figures;
    figures.syscalls_per_byte = syscalls_per_byte;
    figures.ioctls_per_byte = ioctls_per_byte;
    const std::size_t count = log.byte_read.size();
    // The time between the first and the last byte holds count - 1 gaps, not count. Three bytes
    // read at 0, 1 and 2 ms are 2 / 0.002 = 1000 B/s; dividing 3 by that time would claim 1500.
    figures.throughput =
        static_cast<double>(count - 1) / seconds_of(log.byte_read[count - 1] - log.byte_read[0]);
    // From the ACK for byte i to byte i + 1; the opening's credit is left
    // out, as the program scans the tree before its first byte.
    std::vector<double> turnarounds;
    turnarounds.reserve(count);
    // Both arrays are indexed by the byte that was released: credit_written[i] is the ACK for byte
    // i - 1, which let byte i go. Starting at 1 leaves out the opening's credit.
    for (std::size_t i = 1; i < count; ++i) {
        turnarounds.push_back(static_cast<double>(log.byte_read[i] - log.credit_written[i]) / 1e3);
    }
    figures.turnaround_median_us = median(turnarounds);
    figures.turnaround_p99_us = quantile(turnarounds, 0.99);
    std::vector<double> late;
    late.reserve(log.ack_late.size());
    for (const Nanos each : log.ack_late) late.push_back(static_cast<double>(each) / 1e3);
    figures.ack_late_p99_us = quantile(late, 0.99);
    // Both samples must be real readings, or the sentinel of -1 would enter the difference. The
    // last condition keeps the divisor above zero.
    if (log.cpu_begun != NO_CPU_TIME && log.cpu_ended != NO_CPU_TIME && log.data_ended > log.data_begun) {
        figures.cpu_share = seconds_of(log.cpu_ended - log.cpu_begun) / seconds_of(log.data_ended - log.data_begun);
    }
    return figures;
}

// A sender waiting: what it costs per second and how long Ctrl-C takes.
struct Waiting {
    double cpu_share = NAN;
    double wakeups_per_second = NAN;
    double syscalls_per_second = NAN;
    double ioctls_per_second = NAN;
    double break_ms = NAN;
};

// CPU time and wake-ups are read just outside the perf count, so all figures describe the same
// stretch of waiting. The caller must have brought the sender to its wait first, or start-up work
// would be counted as waiting.
Waiting measure_waiting(SpawnedChild& child, std::chrono::milliseconds span) {
    Waiting figures;
    const auto cpu_before = child.cpu_time();
    const double wakeups_before = wakeups_of(child.pid());
    const auto wall_before = std::chrono::steady_clock::now();
    const Syscalls calls = count_syscalls(child.pid(), span);
    // Measured rather than taken from span, because starting and ending perf adds time during
    // which the sender also uses CPU and wakes up.
    const double wall = seconds_of(std::chrono::steady_clock::now() - wall_before);
    figures.cpu_share = seconds_of(child.cpu_time() - cpu_before) / wall;
    figures.wakeups_per_second = (wakeups_of(child.pid()) - wakeups_before) / wall;
    // perf counts over its own sleep of span and not over its start-up, so these two are divided
    // by span and not by wall.
    figures.syscalls_per_second = calls.all / seconds_of(span);
    figures.ioctls_per_second = calls.ioctl / seconds_of(span);
    return figures;
}

// Writes break_ms into figures that the caller has already filled. The clock starts before the
// signal is sent, so the time includes its delivery.
void press_break(SpawnedChild& child, Waiting& figures, Sender who, const std::string& what) {
    const auto pressed = std::chrono::steady_clock::now();
    child.send(SIGINT);
    const ChildResult result = child.wait(60s);
    figures.break_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
    // A sender that hung or ended in the wrong way has no meaningful time to exit. Its figure is
    // withdrawn here, so a 60 s timeout cannot enter the median.
    if (!ended_as(result, who, true, what)) figures.break_ms = NAN;
}

// The device stops answering mid-unit.
std::optional<Waiting> run_stall(Sender who, Scratch& scratch, const std::string& what) {
    PtyPair pty;
    FarEndPlan plan;
    plan.stall_after = STALL_AT;
    FarEnd far(pty.master(), plan);
    SpawnedChild child(program_of(who), args_of(who, pty, scratch), options_for(pty, scratch));
    // Reaching the stall takes about half a second: 1,000 bytes at 0.52 ms each. The rest of the
    // 30 s is for starting up on a busy machine.
    const Nanos deadline = monotonic_now() + 30'000 * MS;
    while (!far.stalled() && !has_ended(child.pid()) && monotonic_now() < deadline) std::this_thread::sleep_for(1ms);
    // The loop above also ends when the sender has died or the time is up, so the stall itself is
    // checked again before anything is measured.
    if (!far.stalled()) {
        error(what + ": the device never reached the stall");
        return std::nullopt;
    }
    // Its last byte has gone; the wait for the next ACK begins.
    std::this_thread::sleep_for(100ms);
    Waiting figures = measure_waiting(child, STALL_SPAN);
    press_break(child, figures, who, what);
    // The loop refers to a member of the returned log, which keeps the whole temporary log alive
    // until the loop is done.
    for (const std::string& fault : far.finish().faults) error(what + ": " + fault);
    return figures;
}

// build/talverin itself with a pty as COM1: no modem lines, so no device
// ever answers detection or the forced port.
std::optional<Waiting> run_silent(bool forced, Scratch& scratch, const std::string& what) {
    // There is no far end here: bytes the program sends are left unread and unanswered.
    PtyPair pty;
    std::vector<std::string> args{"SRC"};
    if (forced) args.push_back("/C1");
    SpawnedChild child(program_under_test("talverin"), args, options_for(pty, scratch));
    // The port is open, and the break handler in, once the tty is raw.
    const Nanos deadline = monotonic_now() + 10'000 * MS;
    while ((pty.settings().c_lflag & ICANON) != 0 && monotonic_now() < deadline) std::this_thread::sleep_for(1ms);
    // The loop may have ended at its deadline, so the setting is read once more. A pty starts in
    // canonical mode, and clearing ICANON is what shows that the program has set the tty up.
    if ((pty.settings().c_lflag & ICANON) != 0) {
        error(what + ": the program never took the tty");
        return std::nullopt;
    }
    // Leaves the rest of the start-up outside the sample, so that the figures are those of waiting
    // alone.
    std::this_thread::sleep_for(200ms);
    Waiting figures = measure_waiting(child, SILENT_SPAN);
    press_break(child, figures, Sender::PROGRAM, what);
    return figures;
}

struct Enquiring {
    std::vector<double> intervals_ms;
    double cpu_share = NAN;
    double wakeups_per_second = NAN;
    double break_ms = NAN;
};

// A device that shows its modem lines and never answers ENQ.
std::optional<Enquiring> run_unanswered(const Mode& mode, Scratch& scratch, const std::string& what) {
    PtyPair pty;
    FarEndPlan plan;
    // The far end still reads and logs the ENQs. Their times are the measurement.
    plan.answer_enq = false;
    FarEnd far(pty.master(), plan);
    SpawnedChild child(program_of(Sender::PROGRAM), {"SRC"}, options_for(pty, scratch));

    // Each look is made as an ENQ arrives; an ENQ that never comes ends it.
    constexpr Nanos LONGEST_SILENCE = 60'000 * MS;
    std::size_t seen = 0;
    Nanos last_news = monotonic_now();
    std::chrono::microseconds cpu_at_first{0};
    std::chrono::microseconds cpu_at_last{0};
    double wakeups_at_first = NAN;
    double wakeups_at_last = NAN;
    for (;;) {
        std::this_thread::sleep_for(1ms);
        const std::size_t now_seen = far.enqs_seen();
        // More than one ENQ may have come since the last look. The intervals do not suffer, as
        // they are computed at the end from the far end's own timestamps and not from these polls.
        if (now_seen != seen) {
            seen = now_seen;
            last_news = monotonic_now();
            if (seen == 1) {
                cpu_at_first = child.cpu_time();
                wakeups_at_first = wakeups_of(child.pid());
            }
            // Taken again at each new ENQ, so the last pair of readings stands at an ENQ like the
            // first. The difference then covers whole resend intervals, not a part of one.
            cpu_at_last = child.cpu_time();
            wakeups_at_last = wakeups_of(child.pid());
            const Nanos span = far.last_enq() - far.first_enq();
            // In quick mode this needs 6 ENQs and 3 s. If they came 0.5 s apart, the sixth would
            // be at 2.5 s and the seventh, at 3 s, would end it. If they came 5 s apart, the other
            // limit would end it at the fifth, 20 s after the first, with four intervals.
            const bool enough = seen > mode.enq_intervals &&
                                span >= std::chrono::nanoseconds(mode.enq_least_span).count();
            if (enough || span >= std::chrono::nanoseconds(mode.enq_most_span).count()) break;
        }
        if (monotonic_now() - last_news > LONGEST_SILENCE || has_ended(child.pid())) break;
    }
    // One ENQ gives no interval, so there would be nothing to report.
    if (seen < 2) {
        error(what + ": fewer than two ENQs came");
        return std::nullopt;
    }
    Enquiring figures;
    if (far.last_enq() > far.first_enq()) {
        figures.cpu_share = seconds_of(cpu_at_last - cpu_at_first) / seconds_of(far.last_enq() - far.first_enq());
        figures.wakeups_per_second = (wakeups_at_last - wakeups_at_first) / seconds_of(far.last_enq() - far.first_enq());
    }
    // Counted from the far end's timestamp of the last ENQ, so that the signal falls at the same
    // point of the answer window in each run, however long the loop above took to notice that ENQ.
    const Nanos break_at = far.last_enq() + std::chrono::nanoseconds(BREAK_AFTER_ENQ).count();
    while (monotonic_now() < break_at) std::this_thread::sleep_for(100us);
    // Serves only to carry break_ms out of press_break(); its other fields stay NAN and are not
    // used.
    Waiting waiting;
    press_break(child, waiting, Sender::PROGRAM, what);
    figures.break_ms = waiting.break_ms;
    const FarEndLog log = far.finish();
    // n ENQs give n - 1 intervals. The log is taken after the sender has ended, so it may hold an
    // ENQ that came after the last look above.
    for (std::size_t i = 1; i < log.enq_read.size(); ++i) {
        figures.intervals_ms.push_back(static_cast<double>(log.enq_read[i] - log.enq_read[i - 1]) / 1e6);
    }
    return figures;
}

// Program and floor, run after run, so a drift of the machine touches both.
struct Pair {
    Spread throughput[2], turnaround_median[2], turnaround_p99[2], cpu_share[2], ack_late_p99[2];
    Spread syscalls_per_byte[2], ioctls_per_byte[2];
    // The program's CPU share over the floor's, run by run.
    Spread cpu_ratio;
};

Pair run_pairs(int runs, Nanos ack_delay, std::optional<std::size_t> limit, Scratch& scratch, const std::string& label) {
    Pair pair;
    for (int run = 1; run <= runs; ++run) {
        double program_cpu = NAN;
        for (const Sender who : {Sender::PROGRAM, Sender::FLOOR}) {
            const std::string what = label + ", " + name_of(who) + " run " + std::to_string(run);
            const auto figures = run_sending(who, ack_delay, limit, scratch, what);
            if (!figures) continue;
            const int side = who == Sender::PROGRAM ? 0 : 1;
            if (who == Sender::PROGRAM) program_cpu = figures->cpu_share;
            if (who == Sender::FLOOR && !std::isnan(program_cpu) && figures->cpu_share > 0) {
                pair.cpu_ratio.add(program_cpu / figures->cpu_share);
            }
            pair.throughput[side].add(figures->throughput);
            pair.turnaround_median[side].add(figures->turnaround_median_us);
            pair.turnaround_p99[side].add(figures->turnaround_p99_us);
            pair.cpu_share[side].add(figures->cpu_share);
            pair.ack_late_p99[side].add(figures->ack_late_p99_us);
            pair.syscalls_per_byte[side].add(figures->syscalls_per_byte);
            pair.ioctls_per_byte[side].add(figures->ioctls_per_byte);
            progress(what + ": " + grouped(figures->throughput, 0) + " B/s, turnaround median " +
                     grouped(figures->turnaround_median_us, 0) + " us, p99 " +
                     grouped(figures->turnaround_p99_us, 0) + " us, CPU " + percent(1)(figures->cpu_share));
        }
    }
    return pair;
}

void throughput_rows(const Pair& pair, double ceiling) {
    row("throughput, B/s", cell(pair.throughput[0], number(0)), cell(pair.throughput[1], number(0)),
        ratio_note(pair.throughput[0], pair.throughput[1], "of the floor"));
    // Each run is turned into a share before the median and range are taken, so the brackets show
    // the spread of the shares themselves.
    Spread program_share, floor_share;
    for (const double value : pair.throughput[0].runs) program_share.add(value / LINE_CEILING);
    for (const double value : pair.throughput[1].runs) floor_share.add(value / LINE_CEILING);
    row("  of 1,920 B/s", cell(program_share, percent(1)), cell(floor_share, percent(1)));
    // Skipped for the paced table, where this row would repeat the one above. With the ACK held
    // back 1 ms the ceiling is 1e9 / 1520833, about 658 B/s, so even a perfect sender reaches just
    // 34% of 1,920, and the share of its own ceiling is the telling one.
    if (ceiling != LINE_CEILING) {
        Spread program_of_own, floor_of_own;
        for (const double value : pair.throughput[0].runs) program_of_own.add(value / ceiling);
        for (const double value : pair.throughput[1].runs) floor_of_own.add(value / ceiling);
        row("  of this line's ceiling, " + grouped(ceiling, 0) + " B/s", cell(program_of_own, percent(1)),
            cell(floor_of_own, percent(1)));
    }
}

void turnaround_rows(const Pair& pair, bool with_p99 = true) {
    std::string own;
    if (!pair.turnaround_median[0].empty() && !pair.turnaround_median[1].empty()) {
        // Both medians contain the cost of the pty and the scheduler, so subtracting the floor's
        // leaves roughly what the program adds. It is a difference of medians, not a measured
        // time, hence the "~".
        own = "program's own part ~" +
              grouped(pair.turnaround_median[0].mid() - pair.turnaround_median[1].mid(), 0) + " us";
    }
    row("turnaround median, us", cell(pair.turnaround_median[0], number(0)),
        cell(pair.turnaround_median[1], number(0)), own);
    // On a very short run p99 says little: of 99 turnarounds it is the 99th in order, simply the
    // slowest one.
    if (with_p99) {
        row("turnaround p99, us", cell(pair.turnaround_p99[0], number(0)), cell(pair.turnaround_p99[1], number(0)));
    }
}

double ceiling_with(Nanos ack_delay) {
    // One byte per delay, in bytes per second: 16,520,833 ns gives about 60.5. The delay must not
    // be zero, so the table for immediate answers does not call this.
    return 1e9 / static_cast<double>(ack_delay);
}

// bench/run's rows: the paced runs only, as "figure | measured | baseline
// | ratio" lines.
int print_rows(const Mode& mode) {
    Scratch scratch(mode.file_bytes);
    const Pair paced = run_pairs(mode.runs, WIRE_ROUND_TRIP, std::nullopt, scratch, "paced");
    const auto share = [](const Spread& spread) { return spread.empty() ? std::string("-") : percent(2)(spread.mid()); };
    const auto calls = [](const Spread& spread) { return spread.empty() ? std::string("-") : number(2)(spread.mid()); };
    std::string calls_ratio = "-";
    if (!paced.syscalls_per_byte[0].empty() && !paced.syscalls_per_byte[1].empty() &&
        !std::isnan(paced.syscalls_per_byte[0].mid()) && !std::isnan(paced.syscalls_per_byte[1].mid())) {
        calls_ratio = number(2)(paced.syscalls_per_byte[0].mid() / paced.syscalls_per_byte[1].mid());
    }
    std::printf("serial link over a pty, paced at 38400 baud: system calls per byte (perf, median of %d) | %s | "
                "floor PC %s | %s (goal: the floor's)\n",
                mode.runs, calls(paced.syscalls_per_byte[0]).c_str(), calls(paced.syscalls_per_byte[1]).c_str(),
                calls_ratio.c_str());
    std::printf("serial link, sender CPU while sending (median of %d) | %s | floor PC %s | %s median, %s max of each "
                "run's pair (goal <= 1.1 each)\n",
                mode.runs, share(paced.cpu_share[0]).c_str(), share(paced.cpu_share[1]).c_str(),
                paced.cpu_ratio.empty() ? "-" : number(2)(paced.cpu_ratio.mid()).c_str(),
                paced.cpu_ratio.empty() ? "-" : number(2)(paced.cpu_ratio.high()).c_str());
    return errors.empty() ? 0 : 1;
}

int run(const Mode& mode) {
    Scratch scratch(mode.file_bytes);
    const auto started = std::chrono::steady_clock::now();
    progress(std::string(mode.name) + " mode; the tree: " + scratch.root() + "/SRC, one file of " +
             grouped(static_cast<double>(mode.file_bytes), 0) + " bytes");

    const Pair paced = run_pairs(mode.runs, WIRE_ROUND_TRIP, std::nullopt, scratch, "paced");
    const Pair at_once = run_pairs(mode.runs, 0, std::nullopt, scratch, "at once");
    const Pair one_ms = run_pairs(mode.runs, WIRE_ROUND_TRIP + MS, mode.one_ms_bytes, scratch, "+1 ms");
    const Pair sixteen_ms = run_pairs(mode.runs, WIRE_ROUND_TRIP + 16 * MS, mode.sixteen_ms_bytes, scratch, "+16 ms");

    Spread stall_cpu[2], stall_break[2], stall_wakeups[2], stall_syscalls[2], stall_ioctls[2];
    for (int run = 1; run <= mode.stall_runs + 1; ++run) {
        // The floor blocks in read(): once is enough to show it.
        const Sender who = run <= mode.stall_runs ? Sender::PROGRAM : Sender::FLOOR;
        const std::string what = std::string("stalled, ") + name_of(who) + " run " + std::to_string(run);
        const auto figures = run_stall(who, scratch, what);
        if (!figures) continue;
        const int side = who == Sender::PROGRAM ? 0 : 1;
        stall_cpu[side].add(figures->cpu_share);
        stall_wakeups[side].add(figures->wakeups_per_second);
        stall_syscalls[side].add(figures->syscalls_per_second);
        stall_ioctls[side].add(figures->ioctls_per_second);
        stall_break[side].add(figures->break_ms);
        progress(what + ": CPU " + percent(1)(figures->cpu_share) + ", Ctrl-C to exit " +
                 grouped(figures->break_ms, 0) + " ms");
    }

    Spread silent_cpu[2], silent_break[2], silent_wakeups[2], silent_syscalls[2], silent_ioctls[2];
    for (const bool forced : {false, true}) {
        for (int run = 1; run <= mode.silent_runs; ++run) {
            const std::string what =
                std::string("silent, ") + (forced ? "forced /C1" : "detection") + " run " + std::to_string(run);
            const auto figures = run_silent(forced, scratch, what);
            if (!figures) continue;
            silent_cpu[forced].add(figures->cpu_share);
            silent_wakeups[forced].add(figures->wakeups_per_second);
            silent_syscalls[forced].add(figures->syscalls_per_second);
            silent_ioctls[forced].add(figures->ioctls_per_second);
            silent_break[forced].add(figures->break_ms);
            progress(what + ": CPU " + percent(1)(figures->cpu_share) + ", Ctrl-C to exit " +
                     grouped(figures->break_ms, 0) + " ms");
        }
    }

    Spread enq_interval, enq_cpu, enq_break, enq_wakeups;
    std::size_t enq_interval_count = 0;
    for (int run = 1; run <= mode.enq_runs; ++run) {
        const std::string what = "ENQ unanswered, run " + std::to_string(run);
        const auto figures = run_unanswered(mode, scratch, what);
        if (!figures) continue;
        enq_interval.add(median(figures->intervals_ms));
        enq_interval_count += figures->intervals_ms.size();
        enq_cpu.add(figures->cpu_share);
        enq_wakeups.add(figures->wakeups_per_second);
        enq_break.add(figures->break_ms);
        progress(what + ": " + std::to_string(figures->intervals_ms.size()) + " intervals, median " +
                 grouped(median(figures->intervals_ms), 1) + " ms, CPU " + percent(1)(figures->cpu_share) +
                 ", Ctrl-C to exit " + grouped(figures->break_ms, 0) + " ms");
    }

    std::printf("Serial link over a pty, 38400 baud 8N1 as the far end paces it: a byte and its ACK are\n"
                "520.8 us on the wire, the ACK written no sooner than that after the byte arrived.\n"
                "%s mode: a tree of one %s-byte file (%s bytes on the wire); median [min..max] over runs;\n"
                "floor = a minimal PC answering each ACK at once, playing the same wire back.\n",
                mode.name, grouped(static_cast<double>(mode.file_bytes), 0).c_str(),
                grouped(static_cast<double>(scratch.wire_bytes()), 0).c_str());
    std::printf("\n");
    row("", "program", "floor");

    heading("Sending, paced as the wire (" + std::to_string(mode.runs) + " runs each)");
    throughput_rows(paced, LINE_CEILING);
    turnaround_rows(paced);
    row("sender CPU while sending", cell(paced.cpu_share[0], percent(2)), cell(paced.cpu_share[1], percent(2)),
        ratio_note(paced.cpu_share[0], paced.cpu_share[1], "of the floor"));
    row("  program / floor, run by run", cell(paced.cpu_ratio, number(2)), "", "each run's pair");
    row("system calls per byte (perf, 1 s)", cell(paced.syscalls_per_byte[0], number(2)),
        cell(paced.syscalls_per_byte[1], number(2)));
    row("ioctls per byte (perf, 1 s)", cell(paced.ioctls_per_byte[0], number(2)),
        cell(paced.ioctls_per_byte[1], number(2)));
    row("far end's ACK late, p99, us", cell(paced.ack_late_p99[0], number(1)),
        cell(paced.ack_late_p99[1], number(1)), "its own accuracy");

    heading("Answered at once, no wire time: the software-only ceiling");
    row("throughput, B/s", cell(at_once.throughput[0], number(0)), cell(at_once.throughput[1], number(0)),
        ratio_note(at_once.throughput[0], at_once.throughput[1], "of the floor"));
    turnaround_rows(at_once);
    row("sender CPU while sending", cell(at_once.cpu_share[0], percent(1)), cell(at_once.cpu_share[1], percent(1)));

    heading("ACK held back 1 ms more, as a USB adapter's latency timer (first " +
            grouped(static_cast<double>(mode.one_ms_bytes), 0) + " bytes)");
    throughput_rows(one_ms, ceiling_with(WIRE_ROUND_TRIP + MS));
    turnaround_rows(one_ms, false);
    heading("ACK held back 16 ms more (first " + grouped(static_cast<double>(mode.sixteen_ms_bytes), 0) + " bytes)");
    throughput_rows(sixteen_ms, ceiling_with(WIRE_ROUND_TRIP + 16 * MS));
    turnaround_rows(sixteen_ms, false);

    heading("Device stalled mid-unit, " + std::to_string(STALL_SPAN.count()) + " s");
    row("sender CPU per second of waiting", cell(stall_cpu[0], percent(2)), cell(stall_cpu[1], percent(2)));
    row("wake-ups per second", cell(stall_wakeups[0], number(1)), cell(stall_wakeups[1], number(1)));
    row("system calls per second (perf)", cell(stall_syscalls[0], number(1)), cell(stall_syscalls[1], number(1)));
    row("ioctls per second (perf)", cell(stall_ioctls[0], number(1)), cell(stall_ioctls[1], number(1)));
    row("SIGINT to exit, ms", cell(stall_break[0], number(1)), cell(stall_break[1], number(1)));

    heading("Every slot silent: build/talverin, COM1 a pty (no modem lines), " + std::to_string(SILENT_SPAN.count()) +
            " s");
    row("detection: CPU per second", cell(silent_cpu[0], percent(2)), "-");
    row("detection: wake-ups per second", cell(silent_wakeups[0], number(1)), "-");
    row("detection: system calls per second", cell(silent_syscalls[0], number(1)), "-", "perf");
    row("detection: line queries per second", cell(silent_ioctls[0], number(1)), "-", "ioctls, perf");
    row("detection: SIGINT to exit, ms", cell(silent_break[0], number(1)), "-");
    row("forced /C1: CPU per second", cell(silent_cpu[1], percent(2)), "-");
    row("forced /C1: wake-ups per second", cell(silent_wakeups[1], number(1)), "-");
    row("forced /C1: system calls per second", cell(silent_syscalls[1], number(1)), "-", "perf");
    row("forced /C1: line queries per second", cell(silent_ioctls[1], number(1)), "-", "ioctls, perf");
    row("forced /C1: SIGINT to exit, ms", cell(silent_break[1], number(1)), "-");

    heading("ENQ never answered (the rig, modem lines played)");
    row("ENQ resend interval, ms", cell(enq_interval, number(1)), "-",
        std::to_string(enq_interval_count) + " intervals; median of each run's median");
    row("CPU per second waiting for ESC", cell(enq_cpu, percent(2)), "-");
    row("wake-ups per second waiting for ESC", cell(enq_wakeups, number(1)), "-");
    row("SIGINT 50 ms after an ENQ, to exit, ms", cell(enq_break, number(1)), "-");

    std::printf("\nturnaround: the far end's read of byte i+1 minus its write of the ACK for byte i (CLOCK_MONOTONIC);\n"
                "the program's own part: the program's median minus the floor's. Throughput: bytes taken over the\n"
                "time from the first to the last. CPU: utime+stime from /proc/PID/stat (10 ms ticks) over the span.\n"
                "SIGINT to exit: from kill() to the child's end, seen by polling every 1 ms.\n"
                "Wake-ups: voluntary context switches from /proc/PID/status. System calls and ioctls: perf stat\n"
                "on raw_syscalls:sys_enter and syscalls:sys_enter_ioctl (\"-\" where perf cannot count).\n"
                "%.0f s in all.\n",
                seconds_of(std::chrono::steady_clock::now() - started));
    if (!errors.empty()) {
        std::printf("\n%zu error(s) on the link; see stderr.\n", errors.size());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace talverin::bench

int main(int argc, char** argv) {
    const talverin::bench::Mode* mode = &talverin::bench::QUICK;
    bool rows = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0) {
            rows = true;
        } else if (std::strcmp(argv[i], "--full") == 0) {
            mode = &talverin::bench::FULL;
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            mode = &talverin::bench::QUICK;
        } else if (std::strcmp(argv[i], "--programs") == 0 && i + 1 < argc) {
            talverin::bench::programs_dir = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--quick | --full] [--rows] [--programs DIR]\n"
                         "  --quick  a 6 KiB tree, 3 runs a figure, about 2 minutes (the default)\n"
                         "  --full   a 20 KB tree, 5 runs a figure, several minutes\n"
                         "  --rows   only the paced runs, as bench/run's rows (calls per byte, CPU)\n"
                         "  --programs DIR  the programs under test from DIR (another build)\n",
                         argv[0]);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    return rows ? talverin::bench::print_rows(*mode) : talverin::bench::run(*mode);
}
