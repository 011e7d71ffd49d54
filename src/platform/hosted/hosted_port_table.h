#pragma once
// The BIOS port table of the hosted platform. COM1..COM4 are /dev/ttyS0..3
// and LPT1..LPT4 /dev/parport0..3, unless TALVERIN_COM1..4 or
// TALVERIN_LPT1..4 name another device or "none". A slot is opened the
// first time it is looked up and is present, at its standard base, when
// its device opened; the answer then holds for the whole run. A device that
// is there but cannot be used is named once on `notes`, with the reason and,
// where the cause is a common one, a hint at the cure.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "platform/hosted/hosted_registers.h"
#include "platform/hosted/port_opener.h"
#include "platform/port_table.h"

namespace talverin {

class HostedPortTable final : public PortTable {
public:
    static constexpr unsigned SLOTS = 4;
    static constexpr std::array<std::uint16_t, SLOTS> COM_BASES{0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr std::array<std::uint16_t, SLOTS> LPT_BASES{0x378, 0x278, 0x3BC, 0x2BC};
    static constexpr std::uint16_t REGISTER_SPAN = 8;
    // Detection walks the eight slots once a pass and, with no device, has
    // no other wait; pausing once per eight lookups keeps idle passes from
    // taking a whole CPU core, and from waking more than 20 times a second.
    static constexpr unsigned LOOKUPS_PER_PAUSE = 2 * SLOTS;

    // `pause` defaults to IdleReads::rest_between_passes.
    HostedPortTable(PortOpener& opener, std::ostream& notes, std::function<void()> pause = {});

    std::uint16_t com_port_base(unsigned slot) override;
    std::uint16_t lpt_port_base(unsigned slot) override;

    struct Decoded {
        HostedRegisters* port;  // null when no present slot decodes the address
        std::uint16_t offset;
    };
    // Only slots already looked up are present; nothing is opened here.
    Decoded decode(std::uint16_t address);

    // The present slots with their devices, "COM1 /dev/ttyUSB0, LPT1
    // /dev/parport0"; empty when none is.
    std::string present_ports() const;

    // Of those, the ones without modem lines, where no card writer can
    // ever answer (pseudo-terminals).
    std::string lineless_ports() const;

    // Called when a present slot's device is found gone, after the port
    // has named it; for the slots opened from then on.
    void when_a_port_is_gone(std::function<void()> told) { port_gone_ = std::move(told); }

private:
    struct Slot {
        bool looked_up = false;
        std::unique_ptr<HostedRegisters> registers;
        std::string label;  // "COM1 /dev/ttyUSB0", the path shown escaped
        bool no_modem_lines = false;
    };
    enum class Kind : unsigned char { COM, LPT };

    std::uint16_t look_up(Kind kind, unsigned slot);
    void open_slot(Kind kind, unsigned slot);
    void hint(const std::string& text);
    std::string labels(bool lineless_only) const;
    // Once every slot has been looked up and none is present.
    void hint_if_no_port();

    PortOpener& opener_;
    std::ostream& notes_;
    std::function<void()> pause_;
    std::function<void()> port_gone_;
    unsigned lookups_ = 0;
    std::array<Slot, SLOTS> com_{};
    std::array<Slot, SLOTS> lpt_{};
    std::set<std::string> hints_given_;
};

}  // namespace talverin
