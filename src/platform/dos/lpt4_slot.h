#pragma once
// The BIOS data area's word at 0040:000E is LPT4's base on the PCs of old,
// and the extended BIOS data area's segment on many later BIOSes. Read as a
// port base, that segment (0x9FC0, say) would have detection write to I/O
// ports that no parallel port has: when the word is the EBDA's segment,
// LPT4 is absent.

#include <cstdint>

namespace talverin::dos {

// `memory_kb`: conventional memory as INT 12h reports it; the EBDA, where
// there is one, starts right behind it. `ebda_segment`: what INT 15h
// AH=C1h reports, 0 where the BIOS has no such service.
constexpr std::uint16_t lpt4_base(std::uint16_t word_at_000e, std::uint16_t memory_kb, std::uint16_t ebda_segment) {
    if (word_at_000e == 0) return 0;
    if (word_at_000e == static_cast<std::uint16_t>(memory_kb * 64u)) return 0;
    if (ebda_segment != 0 && word_at_000e == ebda_segment) return 0;
    return word_at_000e;
}

}  // namespace talverin::dos
