#include "dos_port_table.h"

#include "platform/dos/lpt4_slot.h"

namespace talverin::dos {
namespace {

constexpr std::uint16_t COM_TABLE = 0x00;
constexpr std::uint16_t LPT_TABLE = 0x08;

std::uint16_t bios_data_word(std::uint16_t offset) {
    std::uint16_t value;
    asm volatile(
        "pushw %%es\n\t"
        "movw $0x40, %%ax\n\t"
        "movw %%ax, %%es\n\t"
        "movw %%es:(%%bx), %%ax\n\t"
        "popw %%es"
        : "=a"(value)
        : "b"(offset)
        : "memory");
    return value;
}

std::uint16_t memory_kb() {
    std::uint16_t kb;
    asm volatile("int $0x12" : "=a"(kb) : : "memory");
    return kb;
}

// INT 15h AH=C1h: the EBDA's segment in ES, carry set where there is none.
std::uint16_t ebda_segment() {
    std::uint16_t segment = 0;
    bool carry;
    asm volatile(
        "pushw %%es\n\t"
        "xorw %%bx, %%bx\n\t"
        "movw %%bx, %%es\n\t"
        "int $0x15\n\t"
        "movw %%es, %%bx\n\t"
        "popw %%es"
        : "=b"(segment), "=@ccc"(carry)
        : "a"(static_cast<std::uint16_t>(0xC100))
        : "memory");
    return carry ? 0 : segment;
}

}  // namespace

std::uint16_t DosPortTable::com_port_base(unsigned slot) {
    if (slot > 3) return 0;
    return bios_data_word(static_cast<std::uint16_t>(COM_TABLE + 2 * slot));
}

std::uint16_t DosPortTable::lpt_port_base(unsigned slot) {
    if (slot > 3) return 0;
    const std::uint16_t word = bios_data_word(static_cast<std::uint16_t>(LPT_TABLE + 2 * slot));
    if (slot != 3 || word == 0) return word;
    return lpt4_base(word, memory_kb(), ebda_segment());
}

}  // namespace talverin::dos
