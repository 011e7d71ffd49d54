#include "file_buffer.h"

#include "platform/dos/dos_segments.h"

namespace talverin {

DosResult<std::uint16_t> FileBuffer::read(Files&, FileHandle handle, std::uint16_t position, std::uint16_t count) {
    std::uint16_t ax = 0x3F00;
    bool carry;
    // Nothing may reach the data segment while DS names the buffer's.
    asm volatile(
        "pushw %%ds\n\t"
        "movw %[segment], %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        : "+a"(ax), "=@ccc"(carry)
        : "b"(handle), "c"(count), "d"(position), [segment] "r"(dos_buffer_segment)
        : "memory");
    if (carry) return {ax, 0};
    return {DOS_OK, ax};
}

std::span<const std::uint8_t> FileBuffer::piece(std::uint32_t position, std::size_t count) {
    using FarByte = const std::uint8_t __attribute__((address_space(257)));  // FS:
    asm volatile("movw %0, %%fs" : : "r"(dos_buffer_segment));
    FarByte* from = reinterpret_cast<FarByte*>(static_cast<std::uintptr_t>(position));
    for (std::size_t i = 0; i < count; ++i) near_[i] = from[i];
    return {near_.data(), count};
}

}  // namespace talverin
