/*
 * Turns port names and slot lists into values and back, and wires up the ports of the virtual PC.
 * The constructor goes through the four slots once, keeping the BIOS table and the bus in step,
 * then hangs the card writer, if one is set up, on its port. A slot number is 0 to 3 throughout
 * and indexes the base tables and chip arrays directly.
 */
#include "platform/virtual/virtual_ports.h"

namespace talverin {

std::optional<PortName> parse_port_name(const std::string& text) {
    // The length is tested first, so text[3] is read only when it exists. "lpt5", "com0" and "lpt"
    // all give none; case matters, so "LPT1" does too.
    if (text.size() != 4 || text[3] < '1' || text[3] > '4') return std::nullopt;
    const auto slot = static_cast<unsigned>(text[3] - '1');
    const std::string kind = text.substr(0, 3);
    if (kind == "lpt") return PortName{PortKind::LPT, slot};
    if (kind == "com") return PortName{PortKind::COM, slot};
    return std::nullopt;
}

std::optional<std::array<bool, 4>> parse_slot_list(const std::string& text) {
    std::array<bool, 4> slots{};
    if (text == "none") return slots;
    // Digits and commas must take turns, with a digit at both ends. "1,3" sets slots 0 and 2;
    // "1,", ",1", "13", the repeat "1,1" and an empty text are refused.
    bool expect_digit = true;
    for (const char c : text) {
        if (expect_digit && c >= '1' && c <= '4') {
            const auto slot = static_cast<std::size_t>(c - '1');
            if (slots[slot]) return std::nullopt;
            slots[slot] = true;
            expect_digit = false;
        } else if (!expect_digit && c == ',') {
            expect_digit = true;
        } else {
            return std::nullopt;
        }
    }
    if (expect_digit) return std::nullopt;
    return slots;
}

std::string port_name_text(PortName name) {
    // The slot must be 0 to 3 for a name parse_port_name takes back: COM with slot 2 gives "com3".
    return std::string(name.kind == PortKind::LPT ? "lpt" : "com") + static_cast<char>('1' + name.slot);
}

std::uint16_t VirtualPorts::base_of(PortName name) {
    return name.kind == PortKind::LPT ? STANDARD_LPT_BASES[name.slot] : STANDARD_COM_BASES[name.slot];
}

bool VirtualPorts::present(PortName name) const {
    return name.kind == PortKind::LPT ? setup_.lpt_slots[name.slot] : setup_.com_slots[name.slot];
}

VirtualPorts::VirtualPorts(const MachineSetup& setup) : setup_(setup) {
    for (unsigned slot = 0; slot < 4; ++slot) {
        // Absent slots stay on the bus as undecoded ranges, so that any
        // access to them is still counted.
        const bool com = setup.com_slots[slot];
        table.com[slot] = com ? STANDARD_COM_BASES[slot] : 0;
        bus.map(STANDARD_COM_BASES[slot], Uart8250::SPAN, com ? &uarts[slot] : nullptr);
        if (com) bus.add_clocked(uarts[slot]);
        const bool lpt = setup.lpt_slots[slot];
        table.lpt[slot] = lpt ? STANDARD_LPT_BASES[slot] : 0;
        bus.map(STANDARD_LPT_BASES[slot], ParallelPort::SPAN, lpt ? &lpts[slot] : nullptr);
    }
    // Without a device, `device` stays null and `device_port` empty.
    if (!setup.device) return;
    device = std::make_unique<CardWriter>(setup.device_config);
    device_port = setup.device;
    if (setup.device->kind == PortKind::LPT) {
        ParallelPort& port = lpts[setup.device->slot];
        port.edit_on(bus);
        port.connect(*device);
        device->connect_parallel(port);
    } else {
        Uart8250& port = uarts[setup.device->slot];
        port.edit_on(bus);
        port.connect(*device);
        device->connect_serial(port);
    }
    bus.add_clocked(*device);
}

}  // namespace talverin
