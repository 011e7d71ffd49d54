#pragma once
// The ports of the virtual PC: the BIOS table, a UART and a parallel port
// at each standard base, the bus between them and the program, and the
// card writer on the cable of one port.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/card_writer.h"
#include "platform/linux/bios_port_table.h"
#include "platform/virtual/parallel_port.h"
#include "platform/virtual/port_bus.h"
#include "platform/virtual/uart_8250.h"

namespace talverin {

enum class PortKind : std::uint8_t { LPT, COM };

struct PortName {
    PortKind kind;
    unsigned slot;  // 0..3: LPT1..LPT4 or COM1..COM4
    friend bool operator==(const PortName&, const PortName&) = default;
};

struct MachineSetup {
    // Slots the BIOS table lists; an unlisted slot has no chip behind it.
    std::array<bool, 4> com_slots{true, true, false, false};
    std::array<bool, 4> lpt_slots{true, false, false, false};
    // Where the card writer hangs; none: no device.
    std::optional<PortName> device = PortName{PortKind::LPT, 0};
    CardWriterConfig device_config{};
};

// "lpt1".."lpt4", "com1".."com4"; none for anything else.
std::optional<PortName> parse_port_name(const std::string& text);
// "1,3" style slot lists, or "none".
std::optional<std::array<bool, 4>> parse_slot_list(const std::string& text);
std::string port_name_text(PortName name);

class VirtualPorts {
public:
    explicit VirtualPorts(const MachineSetup& setup = {});
    VirtualPorts(const VirtualPorts&) = delete;
    VirtualPorts& operator=(const VirtualPorts&) = delete;

    static std::uint16_t base_of(PortName name);
    bool present(PortName name) const;

    BiosPortTable table;
    VirtualPortBus bus;
    std::array<Uart8250, 4> uarts;
    std::array<ParallelPort, 4> lpts;
    // Null when no device is attached.
    std::unique_ptr<CardWriter> device;
    std::optional<PortName> device_port;

private:
    MachineSetup setup_;
};

}  // namespace talverin
