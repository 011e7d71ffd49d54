#pragma once
// One port device on the hosted bus, addressed by register offset (0..7)
// from its base.

#include <cstdint>

namespace talverin {

class HostedRegisters {
public:
    virtual ~HostedRegisters() = default;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
};

}  // namespace talverin
