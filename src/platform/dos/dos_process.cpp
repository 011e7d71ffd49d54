#include "dos_process.h"

#include "platform/dos/dos_segments.h"

namespace talverin::dos {

CommandTail DosProcess::command_tail() {
    CommandTail tail;
    std::uint8_t length = dos_psp_tail[0];
    if (length > CommandTail::MAX_CHARS) length = CommandTail::MAX_CHARS;
    for (std::uint8_t i = 0; i < length; ++i) tail.text[i] = static_cast<char>(dos_psp_tail[1 + i]);
    tail.text[length] = '\r';
    tail.length = length;
    return tail;
}

std::optional<MemoryBlock> DosProcess::resize_program_block(std::uint32_t) {
    const std::uint16_t paragraphs = static_cast<std::uint16_t>(program_end_segment() - dos_psp_segment);
    bool carry;
    asm volatile(
        "pushw %%es\n\t"
        "movw %[block], %%es\n\t"
        "int $0x21\n\t"
        "popw %%es"
        : "=@ccc"(carry)
        : "a"(static_cast<std::uint16_t>(0x4A00)), "b"(paragraphs), [block] "r"(dos_psp_segment)
        : "memory");
    if (carry) return std::nullopt;
    return MemoryBlock{dos_psp_segment};
}

void DosProcess::release_block(MemoryBlock block) {
    asm volatile(
        "pushw %%es\n\t"
        "movw %[block], %%es\n\t"
        "int $0x21\n\t"
        "popw %%es"
        :
        : "a"(static_cast<std::uint16_t>(0x4900)), [block] "r"(block.segment)
        : "cc", "memory");
}

}  // namespace talverin::dos
