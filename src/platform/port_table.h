#pragma once
// The BIOS tables of COM and LPT base addresses; 0 marks an absent port.

#include <cstdint>

namespace talverin {

class PortTable {
public:
    virtual ~PortTable() = default;
    virtual std::uint16_t com_port_base(unsigned slot) = 0;  // slot 0..3
    virtual std::uint16_t lpt_port_base(unsigned slot) = 0;
};

}  // namespace talverin
