#include "platform/hosted/hosted_port_bus.h"

namespace talverin {
namespace {

constexpr std::uint8_t FLOATING_BUS = 0xFF;

}  // namespace

std::uint8_t HostedPortBus::port_in(std::uint16_t address) {
    // The 256th read is the first to call; the counter may wrap without upsetting the spacing.
    if (++reads_ % READS_PER_CALL == 0 && now_and_then_) now_and_then_();
    const auto decoded = table_.decode(address);
    return decoded.port != nullptr ? decoded.port->read(decoded.offset) : FLOATING_BUS;
}

void HostedPortBus::port_out(std::uint16_t address, std::uint8_t value) {
    const auto decoded = table_.decode(address);
    if (decoded.port == nullptr) return;
    ++writes_;
    decoded.port->write(decoded.offset, value);
}

}  // namespace talverin
