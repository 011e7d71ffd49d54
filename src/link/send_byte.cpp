#include "link/send_byte.h"

#include "run/break_handling.h"
#include "run/program.h"
#include "link/port_registers.h"
#include "link/port_state.h"

namespace talverin {
namespace {

void send_parallel(Program& program, std::uint8_t byte) {
    LinkState& link = program.link;
    const std::uint16_t base = link.lpt_base;
    while ((read_register(program, base, LPT_STATUS) & link.handshake_mask) != link.expected_phase) {
        poll_break_on_port(program);
    }
    // The device latches the data on the STROBE edge, so data goes first and
    // the control write follows with nothing in between.
    write_register(program, base, LPT_DATA, byte);
    link.control_shadow ^= CONTROL_STROBE;
    write_register(program, base, LPT_CONTROL, link.control_shadow);
    link.expected_phase ^= link.handshake_mask;
}

void send_serial(Program& program, std::uint8_t byte) {
    const std::uint16_t base = program.link.com_base;
    for (;;) {
        if ((read_register(program, base, UART_LSR) & LSR_DR) == 0) {
            poll_break_on_port(program);
        } else if (read_register(program, base, UART_RBR) == LINK_ACK) {
            break;
        }
    }
    while ((read_register(program, base, UART_LSR) & LSR_THRE) == 0) poll_break_on_port(program);
    write_register(program, base, UART_THR, byte);
}

}  // namespace

void send_byte(Program& program, std::uint8_t byte) {
    if (program.link.has_flags(LINK_SERIAL)) {
        send_serial(program, byte);
    } else {
        send_parallel(program, byte);
    }
}

}  // namespace talverin
