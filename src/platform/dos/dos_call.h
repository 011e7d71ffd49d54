#pragma once
// INT 21h with the registers the DOS services take, DS and ES being the
// program's data segment. Services that need another segment in DS or ES
// have their own few lines beside their use.

#include <cstdint>

namespace talverin::dos {

struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
};

// Returns the carry flag: set when the service failed, AX then holding the
// DOS error number.
inline bool int21(Registers& r) {
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
                 :
                 : "memory");
    return carry;
}

// The near address of an object in the data segment, as DX takes it.
inline std::uint16_t near_offset(const void* p) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

[[noreturn]] inline void terminate(std::uint8_t code) {
    asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4C00 | code)));
    __builtin_unreachable();
}

}  // namespace talverin::dos
