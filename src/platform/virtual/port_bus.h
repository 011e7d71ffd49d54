#pragma once
// The virtual PC's I/O bus: routes each port access to the chip decoding
// that address, counts every access per port, and advances the machine's
// time by one step per read.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "device/step_clock.h"
#include "platform/port_io.h"

namespace talverin {

// A register whose read only returns its byte and then clears the bits
// `clear_on_read` of it, whatever the chip's state: the bus reads it in
// place instead of asking the chip. `byte` lives as long as the chip.
struct DirectRegister {
    std::uint8_t* byte = nullptr;
    std::uint8_t clear_on_read = 0;
};

class PortRegisters;

// What the bus may do to a chip's registers by itself, when the chip asks
// (edit_at()): `*byte` loses the bits it is asked to clear and gains those
// to set, and also `also_set` if it already had any of `set_if_any` (an
// overrun); then `*load` (if any) takes the byte it was asked to load.
struct RegisterEdit {
    std::uint8_t* byte = nullptr;
    std::uint8_t set_if_any = 0;
    std::uint8_t also_set = 0;
    std::uint8_t* load = nullptr;
};

// A register whose write the chip takes in a function of its own, called
// with the chip the range was mapped with: the bus then skips write() and
// its switch over the offsets.
using DirectWrite = void (*)(PortRegisters& chip, std::uint8_t value);


// A chip's registers, addressed by offset from its base.
class PortRegisters {
public:
    virtual ~PortRegisters() = default;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
    // Both asked once, when the chip is mapped; none (null) by default.
    virtual DirectRegister direct_register(std::uint16_t /*offset*/) { return {}; }
    virtual DirectWrite direct_write(std::uint16_t /*offset*/) { return nullptr; }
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
    // The observer's answer when it waits for nothing but the wake flag.
    static constexpr std::uint64_t NEVER = StepClock::NEVER;
    // For the device's port: a UART has two (THRE, and a byte landing).
    static constexpr std::size_t MOST_EDITS = 2;
    // The most reads between two looks at the wake flag.
    static constexpr std::uint64_t WAKE_POLL_READS = 1024;

    VirtualPortBus();
    VirtualPortBus(const VirtualPortBus&) = delete;
    VirtualPortBus& operator=(const VirtualPortBus&) = delete;

    // `chip` null: the range is known but nothing decodes it, so reads float
    // high; the accesses are still counted. Where ranges overlap, the one
    // mapped first decodes.
    void map(std::uint16_t base, std::uint16_t span, PortRegisters* chip);
    // Puts `clocked` on the bus's clock, which steps once per read; parts
    // are run in the order added, each only when it has something due.
    // Throws std::length_error past StepClock::MOST_PARTS - 1.
    void add_clocked(Clocked& clocked);
    // A place for edits of the kind `edit`, for the chip's wiring. Throws
    // std::length_error past MOST_EDITS.
    std::size_t add_edit(const RegisterEdit& edit);
    // Has the bus make the edit at `place`, with these bits, right after the
    // read that brings the count to `step`, before any part runs then: a
    // cable's common answer then needs no part run for it. Replaces one
    // waiting there. Places falling due together are made in the order
    // added, so that only the owner's own order matters.
    void edit_at(std::size_t place, std::uint64_t step, std::uint8_t clear, std::uint8_t set, std::uint8_t loaded = 0) {
        Edit& edit = edits_[place];
        edit.at = step;
        edit.keep = static_cast<std::uint8_t>(~clear);
        edit.set = set;
        edit.loaded = loaded;
        if (step < edits_due_) edits_due_ = step;
        if (step < clock_.next_due()) clock_.set_next_due(step);
    }
    bool edit_waits(std::size_t place) const { return edits_[place].at != NEVER; }
    // Takes back the edit waiting at `place`; false if none was.
    bool cancel_edit(std::size_t place) {
        if (!edit_waits(place)) return false;
        // edits_due_ may now be early, which is harmless.
        edits_[place].at = NEVER;
        return true;
    }

    // Told the running count after a read, once time has moved on, at the
    // count it asked for last (it answers with the next one; NEVER: none),
    // and at the reads something falls due at while the wake flag is up,
    // which are at most WAKE_POLL_READS apart.
    void set_read_observer(std::function<std::uint64_t(std::uint64_t)> observer) {
        on_read_ = std::move(observer);
        schedule_bus_part();
    }
    // The next count to tell the observer at, for when what it waits for
    // changed between its calls.
    void observe_at(std::uint64_t reads);
    // A flag raised from outside the machine (a signal handler). Looked at
    // only when something falls due, so that a read costs one compare.
    void set_wake_flag(const std::atomic<bool>& flag) { wake_ = &flag; }

    std::uint8_t port_in(std::uint16_t address) override;
    void port_out(std::uint16_t address, std::uint8_t value) override;

    // Accesses within the range mapped at `base`.
    PortCounts counts(std::uint16_t base) const;
    // Accesses to addresses outside every mapped range.
    const PortCounts& unmapped() const { return slots_[UNMAPPED].counts; }
    // Every write, to any address: added up when asked, so that a write
    // costs no more than its own slot's count.
    std::uint64_t writes() const;
    std::uint64_t reads() const { return clock_.now(); }

    // Off by default, since a long transfer would keep every access.
    void record_accesses(bool on);
    const std::vector<PortAccess>& accesses() const { return log_; }

private:
    // What an address decodes to, with its counts: each address a range
    // decodes has its own slot, all other addresses share UNMAPPED.
    struct Slot {
        DirectRegister direct;
        DirectWrite direct_write = nullptr;
        PortRegisters* chip = nullptr;
        PortCounts counts;
        std::uint16_t offset = 0;
    };
    struct Edit {
        std::uint64_t at = NEVER;
        std::uint8_t* byte = nullptr;
        std::uint8_t* load = nullptr;
        // The bits not cleared, so that making it takes no negation.
        std::uint8_t keep = 0xFF;
        std::uint8_t set = 0;
        std::uint8_t set_if_any = 0;
        std::uint8_t also_set = 0;
        std::uint8_t loaded = 0;
    };
    struct Range {
        std::uint16_t base;
        std::size_t first_slot;
        std::size_t slot_count;
    };
    static constexpr std::uint16_t UNMAPPED = 0;
    // The bus's own place on the clock: due at every read while recording,
    // else when the observer is or the wake flag is to be looked at.
    static constexpr std::size_t BUS_PART = StepClock::MOST_PARTS - 1;

    // Out of the way of the reads that need none of them.
    [[gnu::noinline]] std::uint8_t read_chip(const Slot& slot, std::uint16_t address);
    [[gnu::noinline]] std::uint8_t after_read(std::uint16_t address, std::uint8_t value);
    [[gnu::noinline]] std::uint8_t after_read_slow(std::uint16_t address, std::uint8_t value);
    [[gnu::cold, gnu::noinline]] void record(std::uint16_t address, std::uint8_t value, bool write);
    [[gnu::cold, gnu::noinline]] void recorded_write(const Slot& slot, std::uint16_t address, std::uint8_t value);
    static void write_chip(const Slot& slot, std::uint8_t value) {
        if (slot.direct_write != nullptr) return slot.direct_write(*slot.chip, value);
        if (slot.chip != nullptr) slot.chip->write(slot.offset, value);
    }
    // Runs the parts with something due and sets when the clock next has.
    [[gnu::noinline]] void run_due_parts();
    [[gnu::always_inline]] inline void make_edits(std::uint64_t now);
    [[gnu::noinline]] void observe(std::uint64_t now);
    void schedule_bus_part();
    std::uint64_t bus_due() const { return recording_ ? 0 : std::min(observe_at_, wake_poll_at_); }

    // Read in place by every slot that has nothing behind it.
    std::uint8_t floating_bus_;
    // Each address to its slot: the 1,024 of the ISA range, where every PC
    // port lives, in a table of their own; above it through pages of 256,
    // where a page with nothing mapped is the shared unmapped one. A
    // machine, made for every test and fuzz input, so fills a few
    // thousand entries instead of 64 K. Deques, so that mapping more moves
    // no slot and no page.
    static constexpr std::size_t ISA_ADDRESSES = 0x400;
    using DecodePage = std::array<Slot*, 256>;
    Slot& decoded(std::uint16_t address) const {
        return address < ISA_ADDRESSES ? *isa_decode_[address] : *(*pages_[address >> 8])[address & 0xFF];
    }
    Slot*& decode_entry(std::size_t address);
    std::array<Slot*, ISA_ADDRESSES> isa_decode_{};
    std::array<DecodePage*, 256> pages_{};
    DecodePage unmapped_page_{};
    std::deque<DecodePage> mapped_pages_;
    std::deque<Slot> slots_;
    std::vector<Range> ranges_;
    std::array<Clocked*, StepClock::MOST_PARTS> clocked_{};
    std::size_t clocked_count_ = 0;
    StepClock clock_;
    std::array<Edit, MOST_EDITS> edits_{};
    std::size_t edit_count_ = 0;
    // The earliest of the edits' steps.
    std::uint64_t edits_due_ = NEVER;
    std::function<std::uint64_t(std::uint64_t)> on_read_;
    std::uint64_t observe_at_ = NEVER;
    std::uint64_t wake_poll_at_ = WAKE_POLL_READS;
    const std::atomic<bool>* wake_;
    bool recording_ = false;
    std::vector<PortAccess> log_;
};

}  // namespace talverin
