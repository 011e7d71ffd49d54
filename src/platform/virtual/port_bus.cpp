#include "platform/virtual/port_bus.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace talverin {
namespace {

// An ISA read of an address nothing decodes floats high.
constexpr std::uint8_t FLOATING_BUS = 0xFF;
// One past the last address, a value that 16 bits cannot hold.
constexpr std::size_t ADDRESSES = 0x10000;

// wake_ points here from the start, so it can be read without a null test.
const std::atomic<bool> NEVER_RAISED{false};

}  // namespace

// Every address starts on one shared slot that reads as the floating bus. It is pushed before any
// other, and the tables point into slots_, so slots must stay where they are as more are added.
VirtualPortBus::VirtualPortBus() : floating_bus_(FLOATING_BUS), wake_(&NEVER_RAISED) {
    Slot unmapped;
    unmapped.direct = DirectRegister{&floating_bus_, 0};
    slots_.push_back(unmapped);
    isa_decode_.fill(&slots_[UNMAPPED]);
    unmapped_page_.fill(&slots_[UNMAPPED]);
    pages_.fill(&unmapped_page_);
}

// Low addresses have a flat table, the rest pages of 256 entries. All pages begin as the shared
// unmapped one, which must stay untouched, so the first mapping in a page copies it: 0x1234 is
// entry 0x34 of page 0x12.
VirtualPortBus::Slot*& VirtualPortBus::decode_entry(std::size_t address) {
    if (address < ISA_ADDRESSES) return isa_decode_[address];
    DecodePage*& page = pages_[address >> 8];
    if (page == &unmapped_page_) page = &mapped_pages_.emplace_back(unmapped_page_);
    return (*page)[address & 0xFF];
}

// An address already taken stays with its first owner and is left out of this range. A span past
// the top is clipped: base 0xFFFE with span 8 maps two addresses. A null chip still gets slots of
// its own, so accesses there are counted under its base.
void VirtualPortBus::map(std::uint16_t base, std::uint16_t span, PortRegisters* chip) {
    Range range{base, slots_.size(), 0};
    const std::size_t end = std::min<std::size_t>(ADDRESSES, std::size_t{base} + span);
    for (std::size_t address = base; address < end; ++address) {
        Slot*& entry = decode_entry(address);
        if (entry != &slots_[UNMAPPED]) continue;
        Slot slot;
        slot.offset = static_cast<std::uint16_t>(address - base);
        slot.chip = chip;
        slot.direct = chip != nullptr ? chip->direct_register(slot.offset) : DirectRegister{&floating_bus_, 0};
        slot.direct_write = chip != nullptr ? chip->direct_write(slot.offset) : nullptr;
        slots_.push_back(slot);
        entry = &slots_.back();
        ++range.slot_count;
    }
    ranges_.push_back(range);
}

void VirtualPortBus::add_clocked(Clocked& clocked) {
    // The number BUS_PART is kept for the bus itself, so the parts must stay below it.
    if (clocked_count_ == BUS_PART) throw std::length_error("too many clocked parts on the bus");
    const std::size_t part = clocked_count_;
    // The part gets its clock and number before it is asked when it is due.
    clocked.run_on(clock_, part);
    clocked_[part] = &clocked;
    ++clocked_count_;
    clock_.due_at(part, clocked.next_due());
}

std::size_t VirtualPortBus::add_edit(const RegisterEdit& edit) {
    if (edit_count_ == MOST_EDITS) throw std::length_error("too many register edits on the bus");
    Edit& place = edits_[edit_count_];
    place.byte = edit.byte;
    place.load = edit.load;
    place.set_if_any = edit.set_if_any;
    place.also_set = edit.also_set;
    // The index is the caller's handle for scheduling this edit later.
    return edit_count_++;
}

void VirtualPortBus::observe_at(std::uint64_t reads) {
    observe_at_ = reads;
    schedule_bus_part();
}

void VirtualPortBus::record_accesses(bool on) {
    recording_ = on;
    // Reads are logged only in after_read_slow(), which a read reaches only when something is due,
    // so the due times are worked out again.
    schedule_bus_part();
}

// The overall times are only ever lowered here. One left too early costs a single slow pass, in
// which run_due_parts() works them out afresh.
void VirtualPortBus::schedule_bus_part() {
    const std::uint64_t bus = bus_due();
    clock_.set_next_due(BUS_PART, bus);
    clock_.set_parts_due(std::min(clock_.parts_due(), bus));
    clock_.set_next_due(std::min(clock_.next_due(), bus));
}

// Every read comes here; what is rare goes out of line, so that the common
// one (a register read in place, nothing due) saves and restores nothing.
std::uint8_t VirtualPortBus::port_in(std::uint16_t address) {
    Slot& slot = decoded(address);
    ++slot.counts.reads;
    // A slot without a byte to read in place has a chip, since map() gives chipless slots the
    // floating byte.
    if (slot.direct.byte == nullptr) return read_chip(slot, address);
    const std::uint8_t value = *slot.direct.byte;
    // Stored only when it changes: the next read of it then waits for no store.
    if ((value & slot.direct.clear_on_read) != 0) {
        *slot.direct.byte = static_cast<std::uint8_t>(value & ~slot.direct.clear_on_read);
    }
    // The clock steps after the value is taken, so an edit due at this step shows first in the
    // next read.
    clock_.step();
    if (clock_.now() >= clock_.next_due()) return after_read(address, value);
    return value;
}

std::uint8_t VirtualPortBus::read_chip(const Slot& slot, std::uint16_t address) {
    const std::uint8_t value = slot.chip->read(slot.offset);
    clock_.step();
    if (clock_.now() >= clock_.next_due()) return after_read(address, value);
    return value;
}

void VirtualPortBus::record(std::uint16_t address, std::uint8_t value, bool write) {
    log_.push_back(PortAccess{address, value, write});
}

inline void VirtualPortBus::make_edits(std::uint64_t now) {
    std::uint64_t due = NEVER;
    // Over every place, used or not: a fixed count, unrolled.
#pragma GCC unroll 2
    for (Edit& edit : edits_) {
        if (edit.at > now) {
            due = std::min(due, edit.at);
            continue;
        }
        edit.at = NEVER;
        const std::uint8_t before = *edit.byte;
        // The condition looks at the byte before the edit. With before 0x61, keep 0xFE, set 0x01,
        // set_if_any 0x01 and also_set 0x02, the set bits become 0x03 and the byte 0x63.
        const std::uint8_t set = (before & edit.set_if_any) != 0 ? edit.set | edit.also_set : edit.set;
        *edit.byte = static_cast<std::uint8_t>((before & edit.keep) | set);
        if (edit.load != nullptr) *edit.load = edit.loaded;
    }
    edits_due_ = due;
}

// The common case, edits that fall due with no part due, makes no call and
// so keeps no frame; all else goes on to after_read_slow().
std::uint8_t VirtualPortBus::after_read(std::uint16_t address, std::uint8_t value) {
    const std::uint64_t now = clock_.now();
    if (recording_ || now < edits_due_) return after_read_slow(address, value);
    make_edits(now);
    const std::uint64_t parts = clock_.parts_due();
    // The edits are already made, and edits_due_ now lies ahead, so the slow path does not make
    // them twice.
    if (now >= parts || wake_->load(std::memory_order_relaxed)) return after_read_slow(address, value);
    clock_.set_next_due(std::min(parts, edits_due_));
    return value;
}

std::uint8_t VirtualPortBus::after_read_slow(std::uint16_t address, std::uint8_t value) {
    if (recording_) record(address, value, false);
    const std::uint64_t now = clock_.now();
    if (now >= edits_due_) make_edits(now);
    run_due_parts();
    return value;
}

void VirtualPortBus::run_due_parts() {
    const std::uint64_t now = clock_.now();
    // A part that gives another something to do tells the clock, which
    // thereby keeps the earliest of those from here on.
    clock_.set_next_due(NEVER);
    clock_.set_parts_due(NEVER);
    std::uint64_t next = NEVER;
    const std::size_t parts = clocked_count_;
    for (std::size_t part = 0; part < parts; ++part) {
        // Read afresh for each part, so one made due by an earlier part in this pass still runs in
        // it.
        std::uint64_t due = clock_.next_due(part);
        if (due <= now) {
            due = clocked_[part]->run_due();
            clock_.set_next_due(part, due);
        }
        next = std::min(next, due);
    }
    if (now >= wake_poll_at_) wake_poll_at_ = now + WAKE_POLL_READS;
    if (now >= observe_at_ || wake_->load(std::memory_order_relaxed)) observe(now);
    const std::uint64_t bus = bus_due();
    clock_.set_next_due(BUS_PART, bus);
    // The clock's own figure brings in what parts asked of each other during the loop; a part
    // already passed is reached by a later read. Edits stay out of parts_due, which is how
    // after_read() can tell that only edits were due.
    clock_.set_parts_due(std::min({next, bus, clock_.parts_due()}));
    clock_.set_next_due(std::min({next, bus, edits_due_, clock_.next_due()}));
}

void VirtualPortBus::observe(std::uint64_t now) {
    if (!on_read_) return;
    // Cleared before the call, so that a request made inside it is not lost.
    observe_at_ = NEVER;
    const std::uint64_t asked = on_read_(now);
    // Asked for again from inside the call: the sooner wins.
    observe_at_ = std::min(observe_at_, asked);
}

void VirtualPortBus::port_out(std::uint16_t address, std::uint8_t value) {
    Slot& slot = decoded(address);
    ++slot.counts.writes;
    // Last, so that the common write saves nothing around a call.
    if (recording_) return recorded_write(slot, address, value);
    write_chip(slot, value);
}

void VirtualPortBus::recorded_write(const Slot& slot, std::uint16_t address, std::uint8_t value) {
    // Logged before the chip acts, so accesses that the write sets off come after it in the log.
    record(address, value, true);
    write_chip(slot, value);
}

std::uint64_t VirtualPortBus::writes() const {
    std::uint64_t sum = 0;
    for (const Slot& slot : slots_) sum += slot.counts.writes;
    return sum;
}

PortCounts VirtualPortBus::counts(std::uint16_t base) const {
    for (const Range& range : ranges_) {
        if (range.base != base) continue;
        PortCounts sum;
        // map() adds a range's slots in one run, so the first index and the count are enough to
        // find them.
        for (std::size_t i = range.first_slot; i < range.first_slot + range.slot_count; ++i) {
            sum.reads += slots_[i].counts.reads;
            sum.writes += slots_[i].counts.writes;
        }
        return sum;
    }
    return {};
}

}  // namespace talverin
