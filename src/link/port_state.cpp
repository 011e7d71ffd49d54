/*
 * Carries the link layer's register access and keeps the record needed to undo its changes. Before
 * detection the MCR of present COM ports and the control register of present LPT ports are copied
 * into program.link, and the restore functions write them back slot by slot. Leaving a selected
 * port is separate: a parallel port gets a fixed quiet value, a serial port its captured UART
 * registers.
 */
#include "link/port_state.h"

#include "run/program.h"
#include "link/port_registers.h"

namespace talverin {
namespace {

enum class Table : std::uint8_t { COM, LPT };

std::uint16_t port_base(Program& program, Table table, unsigned slot) {
    PortTable& ports = program.platform.port_table;
    return table == Table::COM ? ports.com_port_base(slot) : ports.lpt_port_base(slot);
}

// Slots without a port are skipped. The saved array must have been filled first, as its initial
// zeros would otherwise be written to present ports.
void write_saved_registers(Program& program, Table table, std::uint16_t offset,
                           const std::array<std::uint8_t, 4>& saved) {
    for (unsigned slot = 0; slot < saved.size(); ++slot) {
        const std::uint16_t base = port_base(program, table, slot);
        if (base != 0) write_register(program, base, offset, saved[slot]);
    }
}

}  // namespace

std::uint8_t read_register(Program& program, std::uint16_t base, std::uint16_t offset) {
    return program.platform.port_io.port_in(static_cast<std::uint16_t>(base + offset));
}

void write_register(Program& program, std::uint16_t base, std::uint16_t offset, std::uint8_t value) {
    program.platform.port_io.port_out(static_cast<std::uint16_t>(base + offset), value);
}

void write_parallel_control(Program& program) {
    write_register(program, program.link.lpt_base, LPT_CONTROL, program.link.control_shadow);
}

// Works on link.com_base, which must be set by then. The other LCR bits are kept: 0x83 becomes
// 0x03.
void clear_dlab(Program& program) {
    const std::uint16_t base = program.link.com_base;
    const std::uint8_t lcr = read_register(program, base, UART_LCR);
    write_register(program, base, UART_LCR, static_cast<std::uint8_t>(lcr & ~LCR_DLAB));
}

// Offset 1 is IER only while DLAB is clear; with it set the value would land in the divisor's high
// byte.
void write_ier(Program& program, std::uint8_t value) {
    clear_dlab(program);
    write_register(program, program.link.com_base, UART_IER, value);
}

void save_port_controls(Program& program) {
    LinkState& link = program.link;
    for (unsigned slot = 0; slot < 4; ++slot) {
        const std::uint16_t base = port_base(program, Table::COM, slot);
        if (base != 0) link.saved_com_mcr[slot] = read_register(program, base, UART_MCR);
    }
    for (unsigned slot = 0; slot < 4; ++slot) {
        const std::uint16_t base = port_base(program, Table::LPT, slot);
        if (base != 0) link.saved_lpt_control[slot] = read_register(program, base, LPT_CONTROL);
    }
}

void restore_com_mcrs(Program& program) {
    write_saved_registers(program, Table::COM, UART_MCR, program.link.saved_com_mcr);
}

void restore_lpt_controls(Program& program) {
    write_saved_registers(program, Table::LPT, LPT_CONTROL, program.link.saved_lpt_control);
}

void restore_link_port(Program& program) {
    LinkState& link = program.link;
    if (!link.has_flags(LINK_SERIAL)) {
        // No port selected yet: there is nothing of ours to quieten.
        if (link.lpt_base == 0) return;
        // Against the open value 0xCD this clears STROBE and sets bit 5. The shadow is updated
        // too, so it still matches the register.
        link.control_shadow = CONTROL_QUIET;
        write_parallel_control(program);
        return;
    }
    const std::uint16_t base = link.com_base;
    // Zero means no serial port has been taken up yet, so there is nothing to write to.
    if (base == 0) return;
    if (!link.uart_registers_saved) {
        // Broken off before the link opening captured the UART: the MCR
        // recorded on the way in is the only earlier state we hold, and
        // zeros from the empty capture would leave a divisor of 0.
        write_register(program, base, UART_MCR, link.saved_com_mcr[link.port_index & 3u]);
        return;
    }
    // The value is dropped; the read empties the receive buffer, so no old byte is waiting when
    // IER is restored.
    read_register(program, base, UART_RBR);
    // Must come before DLAB is set on the next line, which turns offset 1 into DLM.
    write_ier(program, link.saved_ier);
    write_register(program, base, UART_LCR, static_cast<std::uint8_t>(link.saved_lcr | LCR_DLAB));
    write_register(program, base, UART_MCR, link.saved_mcr);
    write_register(program, base, UART_DLL, link.saved_dll);
    write_register(program, base, UART_DLM, link.saved_dlm);
    // Goes last: saved_lcr was captured with DLAB clear, so this ends divisor access and brings
    // back the line format.
    write_register(program, base, UART_LCR, link.saved_lcr);
}

}  // namespace talverin
