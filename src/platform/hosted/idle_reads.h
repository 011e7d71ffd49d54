#pragma once
// The pace of a run of status reads that find nothing new. The link layer
// times its windows by counting such reads, as it did on the PC, where one
// took about a bus cycle. Here most reads of a run are answered from the
// kernel's last answer, and the time the run would have taken is spent in
// one rest per slice, which the adapter spends waiting for the line (and a
// line that moves ends it at once). A waiting program so costs next to
// nothing, and a window of 65,536 reads lasts a fixed, short time.
//
// After a break signal the rests stop: the program is on its way to stop,
// and a window it is in finishes at once instead of in its full time.

#include <chrono>
#include <cstdint>

namespace talverin {

class IdleReads {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = Clock::time_point (*)();

    // Each read of an idle run stands for this much time; a window of
    // 65,536 reads lasts about 0.65 s.
    static constexpr std::chrono::microseconds READ_TIME{10};
    // The kernel is asked at most once a slice during an idle run.
    static constexpr std::chrono::microseconds SLICE{2000};
    static constexpr unsigned READS_PER_SLICE = static_cast<unsigned>(SLICE / READ_TIME);

    enum class Next : std::uint8_t { ASK, REST_THEN_ASK, KEEP };
    struct Verdict {
        Next next;
        std::chrono::microseconds rest;  // for REST_THEN_ASK
    };

    explicit IdleReads(NowFunction now = &Clock::now);

    // Something moved (a byte came or went, a line was driven, a status
    // changed): the next `spin` reads ask the kernel at once.
    void restart(unsigned spin = 1);
    Verdict next();
    // The kernel has been asked.
    void asked();

private:
    NowFunction now_;
    Clock::time_point last_ask_{};
    unsigned kept_ = 0;
    unsigned spin_ = 1;
    std::uint32_t breaks_seen_;
};

}  // namespace talverin
