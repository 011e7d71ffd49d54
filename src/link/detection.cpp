/*
 * Finds the port a device answers on by signalling on the present COM and LPT ports and then
 * watching them in turn. A pass tries the parallel slots with one status read apiece, then the
 * serial slots, which need a call and an answer. The first answer fills in program.link, puts
 * changed registers back and opens the link; without one the passes go on, with a break poll
 * before each.
 */
#include "run/break_handling.h"
#include "run/program.h"
#include "link/link_steps.h"
#include "link/port_registers.h"
#include "link/port_state.h"

namespace talverin {
namespace {

// The parallel answer: ACK pulled low, failing that ERROR; 0 for none.
std::uint8_t parallel_answer(std::uint8_t status) {
    // 0xBF gives 0x40 and 0xF7 gives 0x08; with both lines low ACK wins, and 0xFF gives 0.
    if ((status & STATUS_ACK) == 0) return STATUS_ACK;
    if ((status & STATUS_ERROR) == 0) return STATUS_ERROR;
    return 0;
}

bool try_lpt(Program& program, unsigned slot) {
    const std::uint16_t base = program.platform.port_table.lpt_port_base(slot);
    if (base == 0) return false;
    const std::uint8_t mask = parallel_answer(read_register(program, base, LPT_STATUS));
    if (mask == 0) return false;
    LinkState& link = program.link;
    link.handshake_mask = mask;
    link.lpt_base = base;
    link.clear_flags(LINK_SERIAL);
    restore_com_mcrs(program);
    open_parallel_link(program);
    return true;
}

bool try_com(Program& program, unsigned slot) {
    const std::uint16_t base = program.platform.port_table.com_port_base(slot);
    if (base == 0) return false;
    if ((read_register(program, base, UART_MSR) & MSR_CTS_DSR) != MSR_CTS_DSR) return false;
    write_register(program, base, UART_MCR, MCR_RTS_DROPPED);
    // Ctrl-Break is not polled inside the window; the next pass sees it.
    for (std::uint32_t reads = 0; reads < ANSWER_WINDOW_READS; ++reads) {
        // Once RTS falls the device must drop DSR and keep CTS: MSR 0xB0 passes the first test,
        // 0x90 is the answer, 0x80 is not.
        if ((read_register(program, base, UART_MSR) & MSR_CTS_DSR) != MSR_CTS) continue;
        LinkState& link = program.link;
        link.set_flags(LINK_SERIAL);
        link.port_index = static_cast<std::uint16_t>(slot);
        restore_lpt_controls(program);
        // Comes before the opening, which reads MCR into saved_mcr and so records the value from
        // before detection.
        restore_com_mcrs(program);
        open_serial_link(program);
        return true;
    }
    write_register(program, base, UART_MCR, MCR_CALL);
    return false;
}

}  // namespace

void detect_port(Program& program) {
    PortTable& table = program.platform.port_table;
    // Has to precede the writes below, or the restores would put detection values back.
    save_port_controls(program);
    for (unsigned slot = 0; slot < 4; ++slot) {
        const std::uint16_t base = table.com_port_base(slot);
        if (base != 0) write_register(program, base, UART_MCR, MCR_CALL);
    }
    for (unsigned slot = 0; slot < 4; ++slot) {
        const std::uint16_t base = table.lpt_port_base(slot);
        if (base == 0) continue;
        write_register(program, base, LPT_CONTROL, CONTROL_DETECT);
        write_register(program, base, LPT_DATA, DATA_DETECT);
    }
    for (;;) {
        poll_break_during_detection(program);
        for (unsigned slot = 0; slot < 4; ++slot) {
            if (try_lpt(program, slot)) return;
        }
        for (unsigned slot = 0; slot < 4; ++slot) {
            if (try_com(program, slot)) return;
        }
    }
}

}  // namespace talverin
