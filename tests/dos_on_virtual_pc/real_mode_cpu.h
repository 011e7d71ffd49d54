#pragma once
// A 386 in real mode under Unicorn, with the first megabyte of memory: the
// few register and memory accesses the DOS harness makes, by segment and
// offset as the program sees them.

#include <unicorn/unicorn.h>

#include <cstdint>
#include <span>
#include <string>

#include "harness_fault.h"

namespace talverin::testing {

inline constexpr std::uint32_t REAL_MODE_MEMORY = 0x100000;
inline constexpr std::uint32_t FLAG_CF = 0x0001;
inline constexpr std::uint32_t FLAG_TF = 0x0100;
inline constexpr std::uint32_t FLAG_IF = 0x0200;

inline std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

class RealModeCpu {
public:
    RealModeCpu();
    ~RealModeCpu();
    RealModeCpu(const RealModeCpu&) = delete;
    RealModeCpu& operator=(const RealModeCpu&) = delete;

    uc_engine* engine() { return uc_; }

    // Any UC_X86_REG_* of 16 bits or less (AX, DL, CS, IP, FLAGS, ...).
    std::uint16_t reg(int which);
    void set_reg(int which, std::uint16_t value);
    std::uint32_t eflags();
    void set_eflags(std::uint32_t value);
    void set_carry(bool on);

    // Past the first megabyte is a fault of the program's.
    void read(std::uint32_t address, std::span<std::uint8_t> bytes);
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    std::uint8_t byte_at(std::uint32_t address);
    std::uint16_t word_at(std::uint32_t address);
    void set_word(std::uint32_t address, std::uint16_t value);

    // CS:IP as a linear address, where emulation goes on from.
    std::uint32_t here() { return linear(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)); }
    std::string where();

private:
    void check(uc_err error, const char* what);
    uc_engine* uc_ = nullptr;
};

}  // namespace talverin::testing
