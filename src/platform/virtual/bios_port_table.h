#pragma once
// The BIOS data area's tables of COM and LPT base addresses on the virtual PC.

#include <array>
#include <cstdint>

#include "platform/port_table.h"

namespace talverin {

inline constexpr std::array<std::uint16_t, 4> STANDARD_COM_BASES{0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<std::uint16_t, 4> STANDARD_LPT_BASES{0x378, 0x278, 0x3BC, 0x2BC};

class BiosPortTable final : public PortTable {
public:
    std::uint16_t com_port_base(unsigned slot) override { return slot < com.size() ? com[slot] : 0; }
    std::uint16_t lpt_port_base(unsigned slot) override { return slot < lpt.size() ? lpt[slot] : 0; }

    std::array<std::uint16_t, 4> com{};
    std::array<std::uint16_t, 4> lpt{};
};

}  // namespace talverin
