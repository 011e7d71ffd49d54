#pragma once
// The time a machine's clocked parts share. The virtual PC steps it once per
// port read; each part says when it next has something due, so the machine
// runs a part only then, not at every step.

#include <array>
#include <cstddef>
#include <cstdint>

namespace talverin {

class StepClock {
public:
    static constexpr std::uint64_t NEVER = UINT64_MAX;
    static constexpr std::size_t MOST_PARTS = 8;

    std::uint64_t now() const { return now_; }
    // The earliest step at which any part, or part `part`, may have
    // something due. Early is harmless (the part finds nothing due); late
    // would lose time.
    std::uint64_t next_due() const { return next_due_; }
    std::uint64_t next_due(std::size_t part) const { return dues_[part]; }
    // The earliest step any part may have something due at, kept apart from
    // next_due(), which the machine may lower for its own ends: it then
    // learns whether a part is due without looking at each.
    std::uint64_t parts_due() const { return parts_due_; }
    // Part `part` has something due at `step`.
    void due_at(std::size_t part, std::uint64_t step) {
        if (step < dues_[part]) dues_[part] = step;
        if (step < parts_due_) parts_due_ = step;
        if (step < next_due_) next_due_ = step;
    }

    // For the machine that drives the clock: it sets what each part says
    // and the earliest of all.
    void step() { ++now_; }
    void set_next_due(std::size_t part, std::uint64_t step) { dues_[part] = step; }
    void set_next_due(std::uint64_t step) { next_due_ = step; }
    void set_parts_due(std::uint64_t step) { parts_due_ = step; }

private:
    std::uint64_t now_ = 0;
    std::uint64_t next_due_ = NEVER;
    std::uint64_t parts_due_ = NEVER;
    std::array<std::uint64_t, MOST_PARTS> dues_{NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER};
};

// Anything whose behaviour moves with the machine's time. Its own time is
// the steps of the clock it runs on plus the ticks it was given by hand (a
// test's, or the real time of a line); until it is put on a machine's clock
// it runs on one of its own that only hand ticks move.
class Clocked {
public:
    virtual ~Clocked() = default;
    Clocked() = default;
    Clocked(const Clocked&) = delete;
    Clocked& operator=(const Clocked&) = delete;

    // Before anything is due; `part` is its number on that clock.
    void run_on(StepClock& clock, std::size_t part) {
        clock_ = &clock;
        part_ = part;
    }
    // One step of this part's own time.
    void tick() {
        ++hand_ticks_;
        clock_->due_at(part_, run_due());
    }

    // The step of its clock at which it next has something due; NEVER while
    // nothing is.
    virtual std::uint64_t next_due() const = 0;
    // Does whatever has fallen due by its own time; answers next_due().
    virtual std::uint64_t run_due() = 0;

protected:
    std::uint64_t now() const { return clock_->now() + hand_ticks_; }
    // `at`, in its own time, in steps of its clock.
    std::uint64_t clock_step(std::uint64_t at) const { return at == StepClock::NEVER ? at : at - hand_ticks_; }
    // Given ticks by hand: its time then runs ahead of its clock's.
    bool hand_ticked() const { return hand_ticks_ != 0; }
    // Something is due at `at`, in its own time.
    void due_at(std::uint64_t at) { clock_->due_at(part_, clock_step(at)); }

private:
    StepClock own_clock_;
    StepClock* clock_ = &own_clock_;
    std::size_t part_ = 0;
    std::uint64_t hand_ticks_ = 0;
};

}  // namespace talverin
