#include "link/send_byte.h"

#include "run/break_handling.h"
#include "run/program.h"
#include "link/port_registers.h"

namespace talverin {
namespace {

// The break flag is looked at here first, so a wait that goes on costs no call.
void poll_break(Program& program) {
    if (program.link.has_flags(BREAK_REQUESTED)) poll_break_on_port(program);
}

// The handshake state lives in locals across the port calls, which the
// compiler must otherwise assume change it; it is stored back before each
// wait, where a Ctrl-Break may leave and the link is put back from it.
void send_parallel(Program& program, std::span<const std::uint8_t> bytes) {
    LinkState& link = program.link;
    PortIo& io = program.platform.port_io;
    const std::uint16_t data = static_cast<std::uint16_t>(link.lpt_base + LPT_DATA);
    const std::uint16_t status = static_cast<std::uint16_t>(link.lpt_base + LPT_STATUS);
    const std::uint16_t control = static_cast<std::uint16_t>(link.lpt_base + LPT_CONTROL);
    const std::uint8_t mask = link.handshake_mask;
    std::uint8_t expected = link.expected_phase;
    std::uint8_t shadow = link.control_shadow;
    for (const std::uint8_t byte : bytes) {
        while ((io.port_in(status) & mask) != expected) poll_break(program);
        // The device latches the data on the STROBE edge, so data goes first
        // and the control write follows with nothing in between.
        io.port_out(data, byte);
        shadow ^= CONTROL_STROBE;
        link.control_shadow = shadow;
        io.port_out(control, shadow);
        expected ^= mask;
        link.expected_phase = expected;
    }
}

void send_serial(Program& program, std::span<const std::uint8_t> bytes) {
    PortIo& io = program.platform.port_io;
    const std::uint16_t rbr_thr = static_cast<std::uint16_t>(program.link.com_base + UART_RBR);
    const std::uint16_t lsr = static_cast<std::uint16_t>(program.link.com_base + UART_LSR);
    for (const std::uint8_t byte : bytes) {
        for (;;) {
            if ((io.port_in(lsr) & LSR_DR) == 0) {
                poll_break(program);
            } else if (io.port_in(rbr_thr) == LINK_ACK) {
                break;
            }
        }
        while ((io.port_in(lsr) & LSR_THRE) == 0) poll_break(program);
        io.port_out(rbr_thr, byte);
    }
}

}  // namespace

void send_bytes(Program& program, std::span<const std::uint8_t> bytes) {
    if (program.link.has_flags(LINK_SERIAL)) {
        send_serial(program, bytes);
    } else {
        send_parallel(program, bytes);
    }
}

void send_byte(Program& program, std::uint8_t byte) { send_bytes(program, std::span<const std::uint8_t>(&byte, 1)); }

void wait_until_sent(Program& program) {
    if (!program.link.has_flags(LINK_SERIAL)) return;
    PortIo& io = program.platform.port_io;
    const std::uint16_t lsr = static_cast<std::uint16_t>(program.link.com_base + UART_LSR);
    while ((io.port_in(lsr) & LSR_TEMT) == 0) poll_break(program);
}

}  // namespace talverin
