/*
 * Waits on the one port chosen beforehand until the device answers, then hands over to the link
 * opening. The parallel wait looks for a status line pulled low; the serial wait repeats a call
 * and an RTS drop until DSR falls while CTS stays up. Both poll for a break between tries.
 */
#include "run/break_handling.h"
#include "run/exits.h"
#include "run/program.h"
#include "link/link_messages.h"
#include "link/link_steps.h"
#include "link/port_registers.h"
#include "link/port_state.h"

namespace talverin {

void open_forced_parallel(Program& program) {
    LinkState& link = program.link;
    const std::uint16_t base = link.lpt_base;
    // The switch refuses an absent port; without one there is nothing to drive.
    if (base == 0) exit_plain(program, MSG_BAD_PORT_DESIGNATION);
    write_register(program, base, LPT_CONTROL, CONTROL_DETECT);
    write_register(program, base, LPT_DATA, DATA_DETECT);
    for (;;) {
        const std::uint8_t status = read_register(program, base, LPT_STATUS);
        if ((status & STATUS_ACK) == 0) {
            link.handshake_mask = STATUS_ACK;
            break;
        }
        if ((status & STATUS_ERROR) == 0) {
            link.handshake_mask = STATUS_ERROR;
            break;
        }
        poll_break_on_port(program);
    }
    open_parallel_link(program);
}

void open_forced_serial(Program& program) {
    LinkState& link = program.link;
    const unsigned slot = link.port_index;
    const std::uint16_t base = slot < 4 ? program.platform.port_table.com_port_base(slot) : 0;
    // Also catches a port_index of 4 or more, which would index past saved_com_mcr below.
    if (base == 0) exit_plain(program, MSG_BAD_PORT_DESIGNATION);
    // Set before the waiting starts, so that restore_link_port finds the port if the wait is
    // broken off; it then writes back the MCR saved on the next line.
    link.com_base = base;
    link.saved_com_mcr[slot] = read_register(program, base, UART_MCR);
    for (;;) {
        for (;;) {
            // Repeated on every turn because a window without an answer leaves RTS dropped.
            write_register(program, base, UART_MCR, MCR_CALL);
            if ((read_register(program, base, UART_MSR) & MSR_CTS_DSR) == MSR_CTS_DSR) break;
            poll_break_on_port(program);
        }
        write_register(program, base, UART_MCR, MCR_RTS_DROPPED);
        for (std::uint32_t reads = 0; reads < ANSWER_WINDOW_READS; ++reads) {
            if ((read_register(program, base, UART_MSR) & MSR_CTS_DSR) == MSR_CTS) {
                open_serial_link(program);
                return;
            }
        }
        poll_break_on_port(program);
    }
}

}  // namespace talverin
