#include "platform/virtual/port_bus.h"

namespace talverin {
namespace {

// An ISA read of an address nothing decodes floats high.
constexpr std::uint8_t FLOATING_BUS = 0xFF;

}  // namespace

void VirtualPortBus::map(std::uint16_t base, std::uint16_t span, PortRegisters* chip) {
    ranges_.push_back(Range{base, span, chip, {}});
}

VirtualPortBus::Range* VirtualPortBus::find(std::uint16_t address) {
    for (Range& range : ranges_) {
        if (address >= range.base && address - range.base < range.span) return &range;
    }
    return nullptr;
}

std::uint8_t VirtualPortBus::port_in(std::uint16_t address) {
    Range* range = find(address);
    std::uint8_t value = FLOATING_BUS;
    if (range == nullptr) {
        ++unmapped_.reads;
    } else {
        ++range->counts.reads;
        if (range->chip != nullptr) value = range->chip->read(static_cast<std::uint16_t>(address - range->base));
    }
    if (recording_) log_.push_back(PortAccess{address, value, false});
    ++reads_;
    for (Clocked* clocked : clocked_) clocked->tick();
    if (on_read_) on_read_(reads_);
    return value;
}

void VirtualPortBus::port_out(std::uint16_t address, std::uint8_t value) {
    if (recording_) log_.push_back(PortAccess{address, value, true});
    Range* range = find(address);
    if (range == nullptr) {
        ++unmapped_.writes;
        return;
    }
    ++range->counts.writes;
    if (range->chip != nullptr) range->chip->write(static_cast<std::uint16_t>(address - range->base), value);
}

PortCounts VirtualPortBus::counts(std::uint16_t base) const {
    for (const Range& range : ranges_) {
        if (range.base == base) return range.counts;
    }
    return {};
}

}  // namespace talverin
