#pragma once
// The record of the selected link, its handshake state and the port
// registers recorded before detection changed them.

#include <array>
#include <cstdint>

// One per platform: platform/linux/core/ or platform/dos/.
#include "flag_byte.h"

namespace talverin {

inline constexpr std::uint8_t LINK_SERIAL = 0x08;
inline constexpr std::uint8_t LINK_FORCED = 0x10;
inline constexpr std::uint8_t BREAK_REQUESTED = 0x20;

struct LinkState {
    // The break handler sets BREAK_REQUESTED asynchronously: every change
    // of flags is one indivisible read-modify-write.
    FlagByte flags;
    std::uint16_t port_index = 0;
    std::uint16_t lpt_base = 0;
    std::uint8_t expected_phase = 0;
    std::uint8_t control_shadow = 0;
    std::uint8_t handshake_mask = 0;
    std::array<std::uint8_t, 4> saved_com_mcr{};
    std::array<std::uint8_t, 4> saved_lpt_control{};
    std::uint8_t saved_ier = 0;
    std::uint8_t saved_lcr = 0;
    std::uint8_t saved_mcr = 0;
    std::uint8_t saved_dll = 0;
    std::uint8_t saved_dlm = 0;
    std::uint16_t com_base = 0;
    // The serial link opening has captured saved_ier .. saved_dlm; until it
    // has, those hold nothing a restore could write back.
    bool uart_registers_saved = false;

    void set_flags(std::uint8_t bits) { flags.set(bits); }
    void clear_flags(std::uint8_t bits) { flags.clear(bits); }
    // Sets some bits and clears others in one indivisible step.
    void change_flags(std::uint8_t set_bits, std::uint8_t clear_bits) { flags.change(set_bits, clear_bits); }
    bool has_flags(std::uint8_t bits) const { return (flags.load() & bits) == bits; }
};

}  // namespace talverin
