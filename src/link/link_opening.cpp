/*
 * Completes the handshake on a port where the device has answered and leaves program.link ready
 * for sending. The parallel side sets STROBE and waits for the answering line to rise. The serial
 * side records the UART registers, sets speed and format, then trades ENQ, ESC and ACK.
 */
#include "run/break_handling.h"
#include "run/program.h"
#include "link/link_steps.h"
#include "link/port_registers.h"
#include "link/port_state.h"

namespace talverin {

void open_parallel_link(Program& program) {
    LinkState& link = program.link;
    link.control_shadow = CONTROL_OPEN;
    write_parallel_control(program);
    while ((read_register(program, link.lpt_base, LPT_STATUS) & link.handshake_mask) == 0) {
        poll_break_on_port(program);
    }
    // The first byte sent waits for this line high. With mask 0x40, sending it turns control 0xCD
    // into 0xCC and the expected phase into 0; the second byte turns both back.
    link.expected_phase = link.handshake_mask;
}

void open_serial_link(Program& program) {
    LinkState& link = program.link;
    link.com_base = program.platform.port_table.com_port_base(link.port_index);
    const std::uint16_t base = link.com_base;
    link.saved_ier = read_register(program, base, UART_IER);
    write_ier(program, 0);
    // Read after write_ier has cleared DLAB, so writing saved_lcr back also closes divisor access.
    link.saved_lcr = read_register(program, base, UART_LCR);
    write_register(program, base, UART_LCR, static_cast<std::uint8_t>(link.saved_lcr | LCR_DLAB));
    link.saved_mcr = read_register(program, base, UART_MCR);
    link.saved_dll = read_register(program, base, UART_DLL);
    link.saved_dlm = read_register(program, base, UART_DLM);
    link.uart_registers_saved = true;
    write_register(program, base, UART_LCR, LCR_DIVISOR_ACCESS);
    write_register(program, base, UART_DLL, DIVISOR_38400_LOW);
    write_register(program, base, UART_DLM, DIVISOR_38400_HIGH);
    // DLAB must be clear before ENQ goes out, since offset 0 is otherwise the divisor's low byte.
    write_register(program, base, UART_LCR, LCR_8N1);
    for (;;) {
        poll_break_on_port(program);
        // No THRE wait for ENQ or the closing ACK: the exchange never has
        // more than one byte of ours on the line.
        write_register(program, base, UART_THR, LINK_ENQ);
        for (std::uint32_t counts = 0; counts < ANSWER_WINDOW_READS; ++counts) {
            if ((read_register(program, base, UART_LSR) & LSR_DR) == 0) continue;
            if (read_register(program, base, UART_RBR) == LINK_ESC) {
                write_register(program, base, UART_THR, LINK_ACK);
                return;
            }
        }
    }
}

}  // namespace talverin
