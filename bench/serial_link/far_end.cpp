/*
 * Plays the device at the master side of a pseudo-terminal and records when each byte arrived and
 * when each ACK left. A thread started by the constructor answers the opening, then acknowledges
 * each data byte after the planned delay, until the card is complete or the planned stall is
 * reached. Every byte also goes through the parser into a card image, so the content is checked
 * along with the timing. The thread fills the log while it runs; finish stops and joins it before
 * handing the log over.
 */
#include "far_end.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "device/card_assembler.h"
#include "device/unit_parser.h"

namespace talverin::bench {
namespace {

constexpr std::uint8_t ENQ = 0x05;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t ESC = 0x1B;

// The next byte is looked for by spinning on the master for this long,
// then by poll: a reader woken from poll would add its own wake-up to
// every turnaround it measures.
constexpr Nanos SPIN_SPAN = 20'000'000;
// clock_nanosleep can overshoot by tens of microseconds: it sleeps to this
// short of a deadline and the rest is spun.
constexpr Nanos SLEEP_MARGIN = 150'000;
// The largest card image (16 + 32 + 32,768 + 64 MiB).
constexpr std::size_t LARGEST_IMAGE = 67'141'680;
// Room for 131,072 entries in each list; a longer run still works, but its lists may then
// reallocate during the timing.
constexpr std::size_t RESERVED_BYTES = 1 << 17;

timespec timespec_of(Nanos at) {
    return timespec{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
}

// Returns at once if the deadline has passed. For one 1 ms away it sleeps about 850 microseconds
// and spins the rest; a sleep cut short by a signal only leads to another look at the clock.
void wait_until(Nanos deadline) {
    for (;;) {
        const Nanos now = monotonic_now();
        if (now >= deadline) return;
        if (deadline - now > SLEEP_MARGIN) {
            const timespec wake = timespec_of(deadline - SLEEP_MARGIN);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        }
    }
}

void pause_briefly() {
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
}

}  // namespace

// The same clock that clock_nanosleep is given in wait_until, so these values serve directly as
// its absolute deadlines.
Nanos monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

FarEnd::FarEnd(int master, FarEndPlan plan) : master_(master), plan_(std::move(plan)) {
    // A blocking read could hold the thread forever on a silent line, and stop_ would go unseen.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Nothing grows while bytes are being timed.
    log_.credit_written.reserve(RESERVED_BYTES);
    log_.byte_read.reserve(RESERVED_BYTES);
    log_.ack_late.reserve(RESERVED_BYTES);
    log_.wire.reserve(RESERVED_BYTES);
    thread_ = std::thread([this] { run(); });
}

FarEnd::~FarEnd() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// The log is moved only after the join, when nothing writes to it any more. It is moved out, so
// call this once; the destructor then finds no thread left to join.
FarEndLog FarEnd::finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return std::move(log_);
}

// Returns 0 only when asked to stop. All bytes of one read share the time in at, taken right after
// the read.
std::size_t FarEnd::next_chunk(std::uint8_t* dest, std::size_t room, Nanos& at) {
    const Nanos spin_until = monotonic_now() + SPIN_SPAN;
    while (!stop_) {
        const ssize_t got = ::read(master_, dest, room);
        if (got > 0) {
            at = monotonic_now();
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            if (monotonic_now() < spin_until) continue;
            // The 1 ms limit lets the loop look at stop_ again even if nothing arrives.
            pollfd ready{master_, POLLIN, 0};
            // With no slave open the master polls as hung up at once.
            if (poll(&ready, 1, 1) > 0 && (ready.revents & POLLIN) == 0) pause_briefly();
            continue;
        }
        // EIO: the slave is not open, not yet or no more.
        pause_briefly();
    }
    return 0;
}

// Keeps trying while the terminal has no room; a stop request or any other error drops the byte.
void FarEnd::answer(std::uint8_t byte) {
    while (!stop_) {
        if (::write(master_, &byte, 1) == 1) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return;
        pollfd room{master_, POLLOUT, 0};
        poll(&room, 1, 1);
    }
}

void FarEnd::run() {
    CardAssembler card(LARGEST_IMAGE);
    card.set_violation_handler([this](const std::string& what) { log_.faults.push_back(what); });
    UnitParser parser(card);
    const auto sample_cpu = [this] {
        return plan_.sender_cpu ? plan_.sender_cpu() : std::chrono::microseconds{0};
    };
    // An ENQ moves the phase on only if the plan answers it. STALLED means that no more ACKs are
    // given, after a planned stall as well as after the complete card.
    enum class Phase { WAITING_ENQ, WAITING_ACK, OPEN, STALLED } phase = Phase::WAITING_ENQ;

    std::uint8_t chunk[64];
    while (!stop_) {
        Nanos at = 0;
        const std::size_t got = next_chunk(chunk, sizeof chunk, at);
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint8_t byte = chunk[i];
            if (phase == Phase::WAITING_ENQ || phase == Phase::WAITING_ACK) {
                // Repeated ENQs are recorded while the opening lasts, but only the first gets an
                // ESC.
                if (byte == ENQ) {
                    log_.enq_read.push_back(at);
                    if (enqs_.load() == 0) first_enq_ = at;
                    last_enq_ = at;
                    ++enqs_;
                }
                if (phase == Phase::WAITING_ENQ && byte == ENQ && plan_.answer_enq) {
                    wait_until(at + plan_.ack_delay);
                    answer(ESC);
                    phase = Phase::WAITING_ACK;
                } else if (phase == Phase::WAITING_ACK && byte == ACK) {
                    log_.cpu_begun = sample_cpu();
                    wait_until(at + plan_.ack_delay);
                    answer(ACK);
                    log_.data_begun = monotonic_now();
                    // The opening's ACK is the credit for byte 0, so entry n here is the ACK that
                    // permitted byte n.
                    log_.credit_written.push_back(log_.data_begun);
                    phase = Phase::OPEN;
                }
                continue;
            }
            // With a stall after 10 bytes there are 10 credits, one from the opening and nine from
            // data. An eleventh byte finds 10 >= 10 and is reported as byte 10, counting from
            // zero.
            if (log_.byte_read.size() >= log_.credit_written.size()) {
                log_.faults.push_back("byte " + std::to_string(log_.byte_read.size()) + " came without an ACK");
            }
            log_.byte_read.push_back(at);
            log_.wire.push_back(byte);
            taken_ = log_.wire.size();
            parser.feed(byte);
            if (phase == Phase::STALLED) continue;
            if (card.complete()) {
                // The last byte: the sender is on its way out and waits for
                // nothing more.
                log_.data_ended = at;
                log_.cpu_ended = sample_cpu();
                card_done_ = true;
                phase = Phase::STALLED;
                continue;
            }
            // The byte that reaches the limit is recorded and parsed but gets no ACK, which leaves
            // the sender waiting.
            if (plan_.stall_after && log_.wire.size() >= *plan_.stall_after) {
                log_.data_ended = at;
                log_.cpu_ended = sample_cpu();
                stalled_ = true;
                phase = Phase::STALLED;
                continue;
            }
            // The delay counts from the arrival, so time spent parsing is part of it and not added
            // to it.
            wait_until(at + plan_.ack_delay);
            answer(ACK);
            const Nanos written = monotonic_now();
            log_.credit_written.push_back(written);
            // How far the ACK missed its due time: with a delay of 100 microseconds and a write
            // finished 130 after the read, 30,000 ns.
            log_.ack_late.push_back(written - (at + plan_.ack_delay));
        }
    }
    // The card lives only in this function, so its results are copied out before the thread ends.
    log_.card_complete = card.complete();
    log_.card_missing = card.missing();
    log_.image.assign(card.image().begin(), card.image().end());
}

}  // namespace talverin::bench
