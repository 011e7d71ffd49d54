#pragma once
// Byte reads and writes of I/O port registers.

#include <cstdint>

namespace talverin {

class PortIo {
public:
    virtual ~PortIo() = default;
    virtual std::uint8_t port_in(std::uint16_t address) = 0;
    virtual void port_out(std::uint16_t address, std::uint8_t value) = 0;
};

}  // namespace talverin
