// The card writer at the guest's end of the parallel cable: the project's
// own device model, fed what the PC writes to the port as the
// parallel_cable module relays it, and driving the status lines that the
// module shows the port's status reads. Its time is the port's status
// reads, as on the virtual PC, so the same program gives the same exchange.
// On SIGTERM it writes the card and the wire and says what it received.
//
// Usage: parallel_far_end --cable DEVICE --card FILE --wire FILE
//                         [--stall-after-bytes N]

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/card_writer.h"
#include "parallel_cable/parallel_cable_records.h"

namespace {

using talverin::CardWriter;
using talverin::CardWriterConfig;
using talverin::StepClock;

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// The status lines as the module drives them: what the model drives goes
// back with the answer to the record that made it.
class RelayedLines final : public talverin::ParallelStatusLines {
public:
    explicit RelayedLines(const StepClock& clock) : clock_(clock) {}

    void drive_status(std::uint8_t mask, bool high) override { answer(mask, high, 0); }
    // The module keeps one change for a later step; one is waiting until
    // the reads reach it.
    bool drive_status_at(std::uint8_t mask, bool high, std::uint64_t step) override {
        if (timed_at_ > clock_.now()) return false;
        timed_at_ = step;
        answer(mask, high, step);
        return true;
    }

    std::vector<cable_record>& answers() { return answers_; }

private:
    void answer(std::uint8_t mask, bool high, std::uint64_t step) {
        cable_record record{};
        record.step = step;
        record.kind = CABLE_STATUS;
        record.value = mask;
        record.high = high ? 1 : 0;
        answers_.push_back(record);
    }

    const StepClock& clock_;
    std::uint64_t timed_at_ = 0;
    std::vector<cable_record> answers_;
};

struct Options {
    std::string cable, card, wire;
    std::optional<std::uint64_t> stall_after_bytes;
};

int usage() {
    std::fprintf(stderr, "usage: parallel_far_end --cable DEVICE --card FILE --wire FILE [--stall-after-bytes N]\n");
    return 2;
}

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

bool write_all(int fd, const std::vector<cable_record>& records) {
    const char* at = reinterpret_cast<const char*>(records.data());
    std::size_t left = records.size() * sizeof(cable_record);
    while (left > 0) {
        const ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--cable") options.cable = value;
        else if (name == "--card") options.card = value;
        else if (name == "--wire") options.wire = value;
        else if (name == "--stall-after-bytes") options.stall_after_bytes = std::strtoull(value.c_str(), nullptr, 10);
        else return usage();
    }
    if (argc % 2 != 1 || options.cable.empty() || options.card.empty() || options.wire.empty()) return usage();

    // No SA_RESTART: a stop ends the wait for the next record.
    struct sigaction action{};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const int fd = open(options.cable.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("failed open %s: %s\n", options.cable.c_str(), std::strerror(errno));
        return 1;
    }

    CardWriterConfig config;
    config.stall_after_bytes = options.stall_after_bytes;
    CardWriter writer(config);
    StepClock clock;
    writer.run_on(clock, 0);
    RelayedLines lines(clock);
    writer.connect_parallel(lines);

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> opened, last_byte;
    writer.set_byte_observer([&](std::uint64_t count) {
        const Clock::time_point now = Clock::now();
        if (count == 0) opened = now;
        else last_byte = now;
    });

    std::uint64_t records = 0, out_of_order = 0;
    bool cable_failed = false;
    cable_record batch[64];
    while (stop_requested == 0) {
        const ssize_t n = read(fd, batch, sizeof batch);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || n % static_cast<ssize_t>(sizeof(cable_record)) != 0) {
            std::printf("failed read: %s\n", n < 0 ? std::strerror(errno) : "a short record");
            cable_failed = true;
            break;
        }
        const std::size_t count = static_cast<std::size_t>(n) / sizeof(cable_record);
        std::uint32_t last_seq = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const cable_record& record = batch[i];
            if (record.step < clock.now()) ++out_of_order;
            while (clock.now() < record.step) clock.step();
            if (writer.next_due() <= clock.now()) writer.run_due();
            switch (record.kind) {
            case CABLE_DATA:
                writer.data_written(record.value);
                break;
            case CABLE_CONTROL:
                // Bits 6 and 7 have no line; the PC's register has them set.
                writer.control_written(static_cast<std::uint8_t>(0xC0 | record.value));
                break;
            default:
                break;  // a tick: what fell due has been done
            }
            last_seq = record.seq;
            ++records;
        }
        std::vector<cable_record>& answers = lines.answers();
        cable_record done{};
        done.kind = CABLE_DONE;
        done.seq = last_seq;
        done.step = writer.next_due() == StepClock::NEVER ? CABLE_NEVER : writer.next_due();
        answers.push_back(done);
        if (!write_all(fd, answers)) {
            std::printf("failed write: %s\n", std::strerror(errno));
            cable_failed = true;
            break;
        }
        answers.clear();
    }
    close(fd);

    const bool card_written = write_file(options.card, writer.card().image());
    const bool wire_written = write_file(options.wire, writer.wire());
    const std::vector<std::string> violations = writer.violations();
    std::printf("summary link-open=%d bytes=%llu complete=%d units=%zu violations=%zu records=%llu steps=%llu "
                "out-of-order=%llu",
                writer.link_open() ? 1 : 0, static_cast<unsigned long long>(writer.bytes_received()),
                writer.card().complete() ? 1 : 0, writer.card().units().size(), violations.size(),
                static_cast<unsigned long long>(records), static_cast<unsigned long long>(clock.now()),
                static_cast<unsigned long long>(out_of_order));
    if (opened && last_byte && writer.bytes_received() > 0) {
        const double took = seconds_between(*opened, *last_byte);
        std::printf(" open-to-last=%.3f per-byte-us=%.1f", took,
                    took * 1e6 / static_cast<double>(writer.bytes_received()));
    }
    std::printf("\n");
    if (!writer.card().complete()) std::printf("missing %s\n", writer.card().missing().c_str());
    for (const std::string& violation : violations) std::printf("violation %s\n", violation.c_str());
    if (!card_written || !wire_written) std::printf("failed writing the card or the wire\n");
    return cable_failed || !card_written || !wire_written ? 1 : 0;
}
