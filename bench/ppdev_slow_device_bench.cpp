// The ppdev-backed parallel port against devices of every pace: a fake
// ppdev whose device answers each STROBE change after a time d (its status
// reads cost a set time, its rests are real sleeps), driven by the toggle
// handshake as the link layer drives it. Prints, for each d, the rate the
// device allows (1/d), the rate the port gets, and what it costs.
//
//   bench_ppdev_slow_device [READ-NS [SLACK-NS]]
//     READ-NS: a status read's cost (default 300); SLACK-NS: the timer slack
//     the sleeps run with (default 1000, what PpdevChannel sets; 50000 is
//     the kernel's default).

#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/hosted/ppdev_parallel_port.h"

namespace talverin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr std::uint8_t STATUS_ACK = 0x40;
constexpr std::uint8_t CONTROL_STROBE = 0x01;

struct Counts {
    unsigned long status_reads = 0;
    unsigned long rests = 0;
};

class SlowDevice final : public ParallelChannel {
public:
    SlowDevice(nanoseconds answer_after, nanoseconds read_cost, Counts& counts)
        : answer_after_(answer_after), read_cost_(read_cost), counts_(counts) {}

    std::uint8_t read_status() override {
        ++counts_.status_reads;
        const Clock::time_point until = Clock::now() + read_cost_;
        Clock::time_point now;
        while ((now = Clock::now()) < until) {
        }
        if (answering_ && now >= answer_at_) {
            status_ ^= STATUS_ACK;
            answering_ = false;
        }
        return status_;
    }
    std::uint8_t read_data() override { return 0; }
    void write_data(std::uint8_t) override {}
    std::uint8_t read_control_lines() override { return control_; }
    void write_control_lines(std::uint8_t bits) override {
        if (((bits ^ control_) & CONTROL_STROBE) != 0) {
            answer_at_ = Clock::now() + answer_after_;
            answering_ = true;
        }
        control_ = bits;
    }
    void set_data_reverse(bool) override {}
    void pause(std::chrono::microseconds span) override {
        ++counts_.rests;
        const timespec rest{static_cast<time_t>(span.count() / 1'000'000),
                            static_cast<long>(span.count() % 1'000'000) * 1000};
        nanosleep(&rest, nullptr);
    }
    bool lost() override { return false; }

private:
    nanoseconds answer_after_;
    nanoseconds read_cost_;
    Counts& counts_;
    std::uint8_t status_ = 0xFF;  // ACK high, as the link opening leaves it
    std::uint8_t control_ = 0x0D;
    Clock::time_point answer_at_{};
    bool answering_ = false;
};

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void measure(nanoseconds answer_after, nanoseconds read_cost) {
    Counts counts;
    std::ostringstream notes;
    PpdevParallelPort port(std::make_unique<SlowDevice>(answer_after, read_cost, counts), "LPT1 fake", notes);
    // About a third of a second a pace, 20 bytes at least.
    const double allowed = 1e9 / static_cast<double>(answer_after.count());
    const auto bytes = static_cast<unsigned>(std::max(20.0, std::min(20'000.0, allowed / 3)));
    std::uint8_t expected = STATUS_ACK;
    std::uint8_t shadow = 0xCD;
    // The first byte goes at once and starts the device's pace.
    rusage before{};
    rusage after{};
    Clock::time_point started{};
    for (unsigned byte = 0; byte <= bytes; ++byte) {
        while ((port.read(PpdevParallelPort::STATUS) & STATUS_ACK) != expected) {
        }
        if (byte == 1) {
            started = Clock::now();
            counts = Counts{};
            getrusage(RUSAGE_SELF, &before);
        }
        port.write(PpdevParallelPort::DATA, static_cast<std::uint8_t>(byte));
        shadow ^= CONTROL_STROBE;
        port.write(PpdevParallelPort::CONTROL, shadow);
        expected ^= STATUS_ACK;
    }
    while ((port.read(PpdevParallelPort::STATUS) & STATUS_ACK) != expected) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    getrusage(RUSAGE_SELF, &after);
    const double got = bytes / seconds;
    const double wakeups = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / bytes;
    std::printf("%9.3f | %9.1f | %9.1f | %5.1f%% | %5.1f%% | %8.1f | %8.1f\n",
                static_cast<double>(answer_after.count()) / 1e6, allowed, got, 100 * got / allowed,
                100 * (cpu_seconds(after) - cpu_seconds(before)) / seconds,
                static_cast<double>(counts.status_reads) / bytes, wakeups);
}

}  // namespace
}  // namespace talverin

int main(int argc, char** argv) {
    const long read_ns = argc > 1 ? std::atol(argv[1]) : 300;
    const long slack_ns = argc > 2 ? std::atol(argv[2]) : 1000;
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack_ns));
    std::printf("PpdevParallelPort over a fake ppdev: the device answers each STROBE change after d;\n"
                "a status read costs %ld ns; rests are real sleeps, with a timer slack of %ld ns.\n\n",
                read_ns, slack_ns);
    std::printf("d, ms     | 1/d, B/s  | got, B/s  | of 1/d | CPU    | reads/B  | wake-ups/B\n");
    std::printf("--- | --- | --- | --- | --- | --- | ---\n");
    for (const long us : {10L, 30L, 100L, 300L, 500L, 1'000L, 1'200L, 1'500L, 2'000L, 4'000L, 8'000L, 16'000L}) {
        talverin::measure(std::chrono::microseconds(us), std::chrono::nanoseconds(read_ns));
    }
    return 0;
}
