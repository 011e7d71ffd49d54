#include "platform/hosted/hosted_port_table.h"

#include "platform/hosted/idle_reads.h"
#include "platform/hosted/port_hints.h"
#include "platform/hosted/port_slot_setting.h"
#include "text/shown_bytes.h"

namespace talverin {

HostedPortTable::HostedPortTable(PortOpener& opener, std::ostream& notes, std::function<void()> pause)
    : opener_(opener), notes_(notes), pause_(pause ? std::move(pause) : IdleReads::rest_between_passes) {}

std::uint16_t HostedPortTable::com_port_base(unsigned slot) {
    return look_up(Kind::COM, slot);
}

std::uint16_t HostedPortTable::lpt_port_base(unsigned slot) {
    return look_up(Kind::LPT, slot);
}

std::uint16_t HostedPortTable::look_up(Kind kind, unsigned slot) {
    // COM and LPT lookups share this count, and it is kept before the range check, so a loop over
    // slots that are absent or out of range still pauses.
    if (++lookups_ % LOOKUPS_PER_PAUSE == 0) pause_();
    if (slot >= SLOTS) return 0;
    Slot& entry = kind == Kind::COM ? com_[slot] : lpt_[slot];
    if (!entry.looked_up) {
        open_slot(kind, slot);
        hint_if_no_port();
    }
    // A base of 0 means no port, as it does for a slot out of range.
    if (!entry.registers) return 0;
    return kind == Kind::COM ? COM_BASES[slot] : LPT_BASES[slot];
}

void HostedPortTable::open_slot(Kind kind, unsigned slot) {
    Slot& entry = kind == Kind::COM ? com_[slot] : lpt_[slot];
    entry.looked_up = true;
    const PortSlotSetting setting = port_slot_setting(kind == Kind::COM ? PortKind::SERIAL : PortKind::PARALLEL, slot);
    if (!setting.path) return;
    const std::string& name = setting.name;
    const std::string& path = *setting.path;
    const bool chosen = setting.from_environment;
    OpenedPort opened = kind == Kind::COM ? opener_.open_serial(path, name) : opener_.open_parallel(path, name);
    if (opened.registers) {
        entry.registers = std::move(opened.registers);
        if (port_gone_) entry.registers->when_gone(port_gone_);
        entry.label = name + " " + shown_bytes(path);
        entry.no_modem_lines = opened.no_modem_lines;
        return;
    }
    // A default node with no device behind it is the usual case on a
    // machine without the port, and not worth a word; a device the user
    // named is.
    const bool worth_naming = opened.failure == NodeFailure::REFUSED || chosen;
    // The value comes from the environment, and the reason may quote it
    // or what the host says of it: the line is shown escaped whole.
    if (worth_naming) notes_ << "talverin: " << shown_bytes(name + " " + path + ": " + opened.reason) << "\n" << std::flush;
    if (worth_naming && !opened.hint.empty()) hint(opened.hint);
    // A value that is no device node at all, named by the user.
    if (chosen && opened.hint.empty()) {
        const std::string cure = slot_value_hint(setting.variable, path, kind == Kind::COM);
        if (!cure.empty()) hint(cure);
    }
}

void HostedPortTable::hint(const std::string& text) {
    // Several slots may fail for one cause; the cure is told once.
    if (hints_given_.insert(text).second) notes_ << "talverin: hint: " << shown_bytes(text) << "\n" << std::flush;
}

void HostedPortTable::hint_if_no_port() {
    for (const std::array<Slot, SLOTS>* slots : {&com_, &lpt_}) {
        for (const Slot& each : *slots) {
            // One slot with a port, or one not looked up yet, is enough to hold the hint back.
            if (!each.looked_up || each.registers) return;
        }
    }
    hint(no_port_hint());
}

std::string HostedPortTable::present_ports() const {
    return labels(false);
}

std::string HostedPortTable::lineless_ports() const {
    return labels(true);
}

std::string HostedPortTable::labels(bool lineless_only) const {
    std::string ports;
    for (const std::array<Slot, SLOTS>* slots : {&com_, &lpt_}) {
        for (const Slot& each : *slots) {
            if (!each.registers || (lineless_only && !each.no_modem_lines)) continue;
            if (!ports.empty()) ports += ", ";
            ports += each.label;
        }
    }
    return ports;
}

HostedPortTable::Decoded HostedPortTable::decode(std::uint16_t address) {
    for (unsigned slot = 0; slot < SLOTS; ++slot) {
        // The cast makes an address below the base wrap to a large offset, so one comparison
        // checks both ends. With a base of 0x3F8, 0x3FA gives 2, while 0x3F7 gives 0xFFFF and is
        // passed over.
        const auto com_offset = static_cast<std::uint16_t>(address - COM_BASES[slot]);
        if (com_[slot].registers && com_offset < REGISTER_SPAN) return {com_[slot].registers.get(), com_offset};
        const auto lpt_offset = static_cast<std::uint16_t>(address - LPT_BASES[slot]);
        if (lpt_[slot].registers && lpt_offset < REGISTER_SPAN) return {lpt_[slot].registers.get(), lpt_offset};
    }
    return {nullptr, 0};
}

}  // namespace talverin
