#pragma once
// The flags byte that the break handler shares with the main code, on Linux:
// the handler runs from a signal, so every change is one lock-free atomic
// read-modify-write. (DOS has its own: platform/dos/flag_byte.h.)

#include <atomic>
#include <cstdint>

namespace talverin {

static_assert(std::atomic<std::uint8_t>::is_always_lock_free,
              "the break handler updates flags from a signal handler");

class FlagByte {
public:
    std::uint8_t load() const { return bits_.load(); }
    void set(std::uint8_t bits) { bits_.fetch_or(bits); }
    void clear(std::uint8_t bits) { bits_.fetch_and(static_cast<std::uint8_t>(~bits)); }
    // Sets some bits and clears others in one indivisible step.
    void change(std::uint8_t set_bits, std::uint8_t clear_bits) {
        std::uint8_t old = bits_.load();
        while (!bits_.compare_exchange_weak(old, static_cast<std::uint8_t>((old & ~clear_bits) | set_bits))) {
        }
    }

private:
    std::atomic<std::uint8_t> bits_{0};
};

}  // namespace talverin
