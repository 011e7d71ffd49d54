#include "real_mode_cpu.h"

#include <cstdio>

namespace talverin::testing {

RealModeCpu::RealModeCpu() {
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "uc_open");
    check(uc_mem_map(uc_, 0, REAL_MODE_MEMORY, UC_PROT_ALL), "uc_mem_map");
}

RealModeCpu::~RealModeCpu() {
    if (uc_ != nullptr) uc_close(uc_);
}

void RealModeCpu::check(uc_err error, const char* what) {
    if (error != UC_ERR_OK) throw HarnessFault(std::string(what) + ": " + uc_strerror(error));
}

std::uint16_t RealModeCpu::reg(int which) {
    std::uint64_t value = 0;
    check(uc_reg_read(uc_, which, &value), "uc_reg_read");
    return static_cast<std::uint16_t>(value);
}

void RealModeCpu::set_reg(int which, std::uint16_t value) {
    std::uint64_t wide = value;
    check(uc_reg_write(uc_, which, &wide), "uc_reg_write");
}

std::uint32_t RealModeCpu::eflags() {
    std::uint64_t value = 0;
    check(uc_reg_read(uc_, UC_X86_REG_EFLAGS, &value), "uc_reg_read");
    return static_cast<std::uint32_t>(value);
}

void RealModeCpu::set_eflags(std::uint32_t value) {
    std::uint64_t wide = value;
    check(uc_reg_write(uc_, UC_X86_REG_EFLAGS, &wide), "uc_reg_write");
}

void RealModeCpu::set_carry(bool on) {
    const std::uint32_t flags = eflags();
    set_eflags(on ? flags | FLAG_CF : flags & ~FLAG_CF);
}

void RealModeCpu::read(std::uint32_t address, std::span<std::uint8_t> bytes) {
    if (address > REAL_MODE_MEMORY || bytes.size() > REAL_MODE_MEMORY - address) {
        throw HarnessFault("a read past the first megabyte at " + where());
    }
    check(uc_mem_read(uc_, address, bytes.data(), bytes.size()), "uc_mem_read");
}

void RealModeCpu::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (address > REAL_MODE_MEMORY || bytes.size() > REAL_MODE_MEMORY - address) {
        throw HarnessFault("a write past the first megabyte at " + where());
    }
    check(uc_mem_write(uc_, address, bytes.data(), bytes.size()), "uc_mem_write");
}

std::uint8_t RealModeCpu::byte_at(std::uint32_t address) {
    std::uint8_t value = 0;
    read(address, {&value, 1});
    return value;
}

std::uint16_t RealModeCpu::word_at(std::uint32_t address) {
    std::uint8_t bytes[2];
    read(address, bytes);
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void RealModeCpu::set_word(std::uint32_t address, std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    write(address, bytes);
}

std::string RealModeCpu::where() {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    return text;
}

}  // namespace talverin::testing
