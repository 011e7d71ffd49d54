#pragma once
// The card writer on a pty's master, modelling the wire of a 38400 baud
// 8N1 line: a byte and its ACK take 10 bits each, 260.4 us, so the ACK for a
// byte leaves no sooner than 520.8 us after that byte arrived. It answers
// ENQ with ESC, takes the PC's ACK as the end of the opening, then gives one
// ACK per byte, logging when each ACK was written and each byte read, and
// checks every unit as the emulated card writer does.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talverin::bench {

using Nanos = std::int64_t;

// CLOCK_MONOTONIC in nanoseconds.
Nanos monotonic_now();

// 10 bits at 38400 baud, there and back.
inline constexpr Nanos WIRE_ROUND_TRIP = 520'833;

struct FarEndPlan {
    // From a byte's arrival to its ACK; 0 answers at once.
    Nanos ack_delay = WIRE_ROUND_TRIP;
    // Stop answering once this many bytes were taken after the opening, as
    // a device that stalls mid-unit.
    std::optional<std::size_t> stall_after;
    bool answer_enq = true;
    // The sender's CPU time, sampled where the data phase begins and ends.
    std::function<std::chrono::microseconds()> sender_cpu;
};

struct FarEndLog {
    // [i]: the ACK that let byte i go; [0] is the opening's credit.
    std::vector<Nanos> credit_written;
    // [i]: when byte i after the opening was read.
    std::vector<Nanos> byte_read;
    // How long after its due time each ACK was written: the far end's own
    // accuracy.
    std::vector<Nanos> ack_late;
    std::vector<Nanos> enq_read;
    std::vector<std::uint8_t> wire;
    std::vector<std::string> faults;  // units that failed a check
    bool card_complete = false;
    std::string card_missing;  // why not, when not
    std::vector<std::uint8_t> image;
    // The data phase: from the opening's credit to the last byte taken.
    Nanos data_begun = 0;
    Nanos data_ended = 0;
    std::chrono::microseconds cpu_begun{0};
    std::chrono::microseconds cpu_ended{0};
};

class FarEnd {
public:
    FarEnd(int master, FarEndPlan plan);
    ~FarEnd();
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    std::size_t taken() const { return taken_.load(); }
    // The totals unit has arrived.
    bool card_done() const { return card_done_.load(); }
    // It has stopped answering, as planned.
    bool stalled() const { return stalled_.load(); }
    std::size_t enqs_seen() const { return enqs_.load(); }
    Nanos first_enq() const { return first_enq_.load(); }
    Nanos last_enq() const { return last_enq_.load(); }

    // Ends the thread and hands over what it saw.
    FarEndLog finish();

private:
    void run();
    std::size_t next_chunk(std::uint8_t* dest, std::size_t room, Nanos& at);
    void answer(std::uint8_t byte);

    int master_;
    FarEndPlan plan_;
    FarEndLog log_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> taken_{0};
    std::atomic<bool> card_done_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<std::size_t> enqs_{0};
    std::atomic<Nanos> first_enq_{0};
    std::atomic<Nanos> last_enq_{0};
    std::thread thread_;
};

}  // namespace talverin::bench
