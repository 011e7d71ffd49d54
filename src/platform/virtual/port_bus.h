#pragma once
// The virtual PC's I/O bus: routes each port access to the chip decoding
// that address, counts every access per port, and advances the machine's
// time by one step per read.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/cable.h"
#include "platform/port_io.h"

namespace talverin {

// A chip's registers, addressed by offset from its base.
class PortRegisters {
public:
    virtual ~PortRegisters() = default;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
};

struct PortCounts {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t total() const { return reads + writes; }
};

struct PortAccess {
    std::uint16_t address;
    std::uint8_t value;
    bool write;
    friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

class VirtualPortBus final : public PortIo {
public:
    // `chip` null: the range is known but nothing decodes it, so reads float
    // high; the accesses are still counted.
    void map(std::uint16_t base, std::uint16_t span, PortRegisters* chip);
    void add_clocked(Clocked& clocked) { clocked_.push_back(&clocked); }
    // Told the running count after every read, once time has moved on.
    void set_read_observer(std::function<void(std::uint64_t)> observer) { on_read_ = std::move(observer); }

    std::uint8_t port_in(std::uint16_t address) override;
    void port_out(std::uint16_t address, std::uint8_t value) override;

    // Accesses within the range mapped at `base`.
    PortCounts counts(std::uint16_t base) const;
    // Accesses to addresses outside every mapped range.
    const PortCounts& unmapped() const { return unmapped_; }
    std::uint64_t reads() const { return reads_; }

    // Off by default, since a long transfer would keep every access.
    void record_accesses(bool on) { recording_ = on; }
    const std::vector<PortAccess>& accesses() const { return log_; }

private:
    struct Range {
        std::uint16_t base;
        std::uint16_t span;
        PortRegisters* chip;
        PortCounts counts;
    };
    Range* find(std::uint16_t address);

    std::vector<Range> ranges_;
    std::vector<Clocked*> clocked_;
    std::function<void(std::uint64_t)> on_read_;
    PortCounts unmapped_;
    std::uint64_t reads_ = 0;
    bool recording_ = false;
    std::vector<PortAccess> log_;
};

}  // namespace talverin
