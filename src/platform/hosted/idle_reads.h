#pragma once
// The pace of a run of status reads that find nothing new. The link layer
// times its windows by counting such reads, as it did on the PC, where one
// took about a bus cycle. Here most reads of a run are answered from the
// kernel's last answer, and the time the run would have taken is spent in
// rests, of a slice at most, so a waiting program wakes and asks the kernel
// at most 20 times a second, and a window of 65,536 reads lasts a fixed
// time.
//
// Three shapes of run:
// - SLICES_AFTER (modem lines, which wake no wait): after anything moved
//   the kernel is asked at once; then each rest stands for the slice's
//   reads before it, so a change of the lines is seen within a slice.
// - WAIT_FIRST (input, which ends a wait at once): the rest comes first and
//   is a wait that input cuts short; it stands for the reads after it. The
//   first after a write is the answer's wait, twice as long.
// - GROWING (a parallel port's status, which nothing can wait on): every
//   read is due, and the rests grow with the time waited since anything
//   moved, a tenth of it and a slice at most, so an answer that comes after
//   a time d is seen by about 1.1 d, a prompt device is asked at every read
//   and a long wait still wakes only 20 times a second.
//
// Kept reads do not look at the clock, which would cost more than the rest
// of such a read: a run of them is back to back unless something else of
// the program rested in between (another port, the pause between detection
// passes). Every rest is counted, and a kept read after a rest it did not
// take looks at the clock again.
//
// After a break signal the rests stop: the program is on its way to stop,
// and a window it is in finishes at once instead of in its full time.

#include <chrono>
#include <cstdint>

namespace talverin {

// How long each wait of a device that has gone rests: nothing will change
// any more, ten wake-ups a second cost nothing, and a break's signal still
// ends the rest at once.
inline constexpr std::chrono::milliseconds LOST_DEVICE_REST{100};

// Sleeps `span`; a signal ends it early, as nanosleep is never restarted.
void rest_for(std::chrono::microseconds span);

class IdleReads {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = Clock::time_point (*)();

    // Each read of an idle run stands for this much time; a window of
    // 65,536 reads lasts about 0.65 s.
    static constexpr std::chrono::microseconds READ_TIME{10};
    // The longest rest, and the longest a modem line's change goes unseen.
    static constexpr std::chrono::microseconds SLICE{50'000};
    static constexpr unsigned READS_PER_SLICE = static_cast<unsigned>(SLICE / READ_TIME);
    // An input wait stands for this many reads: 13 of them, rounded up, are
    // the link layer's answer window of 65,536 reads, so a window that
    // begins with a write ends with the 13th's worth (the answer's wait
    // counting two) and keeps its length.
    static constexpr unsigned READS_PER_WAIT = 5042;
    static constexpr std::chrono::microseconds INPUT_WAIT = READS_PER_WAIT * READ_TIME;
    // The first wait after a write, the one the far end's answer ends, is
    // two input waits in one and stands for the reads of both, so a window
    // keeps its length: a tty bounds a read that waits in tenths of a
    // second, and so waits for the answer and reads it in one call.
    static constexpr unsigned READS_PER_ANSWER_WAIT = 2 * READS_PER_WAIT;
    static constexpr std::chrono::microseconds ANSWER_WAIT = READS_PER_ANSWER_WAIT * READ_TIME;
    // A growing rest is a tenth of the time waited.
    static constexpr unsigned GROWTH_DIVISOR = 10;
    // A rest shorter than this, after what a sleep overshoots, is not worth
    // its wake-up: the kernel is asked at once instead.
    static constexpr std::chrono::microseconds SHORTEST_REST{20};
    // What a sleep is taken to overshoot until one has been seen: the
    // kernel's default timer slack and a wake-up.
    static constexpr std::chrono::microseconds FIRST_OVERSHOOT{60};
    static constexpr std::chrono::microseconds LARGEST_OVERSHOOT{1000};
    // Reads a slice apart but for this are far apart.
    static constexpr std::chrono::microseconds PASS_JITTER{100};

    enum class Shape : std::uint8_t { SLICES_AFTER, WAIT_FIRST, GROWING };
    enum class Next : std::uint8_t { ASK, REST_THEN_ASK, KEEP };
    struct Verdict {
        Next next;
        std::chrono::microseconds rest;  // for REST_THEN_ASK
    };

    explicit IdleReads(Shape shape, NowFunction now = &Clock::now);

    // Something moved (a byte went, a line was driven, a status changed).
    // SLICES_AFTER and GROWING ask at the next read; WAIT_FIRST waits at
    // the next read, as the answer can only come later: its next wait is
    // the answer's.
    void restart();
    // The next `reads` reads are answered from what is known, without the
    // clock or the kernel (a byte was taken: the link layer now wants the
    // transmitter, whose state is known).
    void keep_next(unsigned reads);
    Verdict next();
    // The kernel has been asked.
    void asked();

    // Rests taken outside any verdict (a lost device's, the pause between
    // detection passes) are counted here.
    static void count_rest();
    // The pause of a detection pass that found nothing: passes come at most
    // once a slice, so an idle detection wakes at most 20 times a second.
    // No rest once a break signal came. Counted.
    static void rest_between_passes();

private:
    Verdict due(Clock::time_point now);
    bool breaking() const;

    Shape shape_;
    NowFunction now_;
    Clock::time_point last_ask_{};
    Clock::time_point moved_at_{};   // GROWING: the first ask after a restart
    Clock::time_point rest_began_{};
    std::chrono::microseconds rest_asked_{0};
    std::chrono::microseconds overshoot_ = FIRST_OVERSHOOT;
    bool resting_ = false;  // the last verdict was a rest
    unsigned rest_reads_ = 0;  // WAIT_FIRST: the reads that rest stands for
    bool answer_due_ = false;  // WAIT_FIRST: the next wait is the answer's
    bool moved_ = true;     // GROWING: the next ask starts the time waited
    unsigned spin_ = 1;     // reads that ask at once; a port just opened is asked
    unsigned kept_left_ = 0;
    std::uint32_t rests_seen_ = 0;
    std::uint32_t breaks_seen_;
};

}  // namespace talverin
