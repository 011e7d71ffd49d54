#pragma once
// The BIOS data area's tables of COM and LPT base addresses, as whoever
// plays the PC sets them: the virtual PC, and cardimg's scan, where a /C or
// /P switch names a port of a PC with all the standard ones.

#include <array>
#include <cstdint>
#include <functional>

#include "platform/port_table.h"

namespace talverin {

inline constexpr std::array<std::uint16_t, 4> STANDARD_COM_BASES{0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<std::uint16_t, 4> STANDARD_LPT_BASES{0x378, 0x278, 0x3BC, 0x2BC};

class BiosPortTable final : public PortTable {
public:
    std::uint16_t com_port_base(unsigned slot) override { return look_up(com, slot); }
    std::uint16_t lpt_port_base(unsigned slot) override { return look_up(lpt, slot); }

    // Told the running count after every lookup: on a machine without ports
    // these are the only steps that detection takes.
    void set_lookup_observer(std::function<void(std::uint64_t)> observer) { on_lookup_ = std::move(observer); }

    std::uint64_t lookups() const { return lookups_; }

    std::array<std::uint16_t, 4> com{};
    std::array<std::uint16_t, 4> lpt{};

private:
    std::uint16_t look_up(const std::array<std::uint16_t, 4>& entries, unsigned slot) {
        ++lookups_;
        if (on_lookup_) on_lookup_(lookups_);
        return slot < entries.size() ? entries[slot] : 0;
    }

    std::function<void(std::uint64_t)> on_lookup_;
    std::uint64_t lookups_ = 0;
};

}  // namespace talverin
