#pragma once
// The flags byte that the break handler shares with the main code, on DOS:
// one CPU, and an interrupt comes only between instructions, so a
// read-modify-write that is a single instruction is indivisible for it. No
// LOCK prefix: it buys nothing here, and DOSBox runs one as an instruction
// of its own. (Linux has its own: platform/linux/core/flag_byte.h.)

#include <cstdint>

namespace talverin {

class FlagByte {
public:
    std::uint8_t load() const {
        std::uint8_t value;
        asm volatile("movb %1, %0" : "=q"(value) : "m"(bits_));
        return value;
    }
    void set(std::uint8_t bits) { asm volatile("orb %1, %0" : "+m"(bits_) : "iq"(bits)); }
    void clear(std::uint8_t bits) {
        asm volatile("andb %1, %0" : "+m"(bits_) : "iq"(static_cast<std::uint8_t>(~bits)));
    }
    // Sets some bits and clears others in one indivisible step: two
    // instructions, with interrupts held off between them.
    void change(std::uint8_t set_bits, std::uint8_t clear_bits) {
        asm volatile(
            "pushfw\n\t"
            "cli\n\t"
            "andb %1, %0\n\t"
            "orb %2, %0\n\t"
            "popfw"
            : "+m"(bits_)
            : "q"(static_cast<std::uint8_t>(~clear_bits)), "q"(set_bits));
    }

private:
    std::uint8_t bits_ = 0;
};

}  // namespace talverin
