#pragma once
// Port I/O on the hosted platform: each register address of a present slot
// (base + 0..7) reaches that slot's device; any other address reads 0xFF,
// as an ISA read of an address nothing decodes does, and writes to it go
// nowhere.

#include <functional>

#include "platform/hosted/hosted_port_table.h"
#include "platform/port_io.h"

namespace talverin {

class HostedPortBus final : public PortIo {
public:
    // How many reads go by between calls of `now_and_then`, which lets the
    // platform look at the time while the program waits on a port.
    static constexpr unsigned READS_PER_CALL = 256;

    explicit HostedPortBus(HostedPortTable& table, std::function<void()> now_and_then = {})
        : table_(table), now_and_then_(std::move(now_and_then)) {}

    std::uint8_t port_in(std::uint16_t address) override;
    void port_out(std::uint16_t address, std::uint8_t value) override;

    // The writes that have reached a port's device. On the open link the
    // program writes a byte only once the device has answered the one
    // before, so this grows as the device takes bytes, whatever unit or
    // field they belong to.
    std::uint64_t writes() const { return writes_; }

private:
    HostedPortTable& table_;
    std::function<void()> now_and_then_;
    unsigned reads_ = 0;
    std::uint64_t writes_ = 0;
};

}  // namespace talverin
