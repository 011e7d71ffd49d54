#pragma once
// The BIOS tables of port bases in the BIOS data area (segment 0040h), read
// afresh at each look-up.

#include "platform/port_table.h"

namespace talverin::dos {

class DosPortTable final : public PortTable {
public:
    std::uint16_t com_port_base(unsigned slot) override;
    std::uint16_t lpt_port_base(unsigned slot) override;
};

}  // namespace talverin::dos
