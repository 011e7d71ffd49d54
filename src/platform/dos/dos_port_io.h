#pragma once
// Port registers by IN and OUT.

#include "platform/port_io.h"

namespace talverin::dos {

class DosPortIo final : public PortIo {
public:
    std::uint8_t port_in(std::uint16_t address) override {
        std::uint8_t value;
        asm volatile("inb %1, %0" : "=a"(value) : "d"(address));
        return value;
    }
    void port_out(std::uint16_t address, std::uint8_t value) override {
        asm volatile("outb %0, %1" : : "a"(value), "d"(address));
    }
};

}  // namespace talverin::dos
