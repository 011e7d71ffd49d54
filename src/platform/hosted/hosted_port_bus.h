#pragma once
// Port I/O on the hosted platform: each register address of a present slot
// (base + 0..7) reaches that slot's device; any other address reads 0xFF,
// as an ISA read of an address nothing decodes does, and writes to it go
// nowhere.

#include "platform/hosted/hosted_port_table.h"
#include "platform/port_io.h"

namespace talverin {

class HostedPortBus final : public PortIo {
public:
    explicit HostedPortBus(HostedPortTable& table) : table_(table) {}

    std::uint8_t port_in(std::uint16_t address) override;
    void port_out(std::uint16_t address, std::uint8_t value) override;

private:
    HostedPortTable& table_;
};

}  // namespace talverin
