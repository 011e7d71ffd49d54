/*
 * Compares port registers at two moments, when setup_link returns and after the process has ended.
 * Ports first get settings of their own, so a value that was put back can be told from a default.
 * SetupOutcome covers ports found by search or forced, including those setup merely probed or had
 * to leave alone. ExitRestore then opens the link and leaves it by different exits, checking the
 * code, the printed text and the selected port.
 */
#include "link_rig.h"

namespace talverin::testing {
namespace {

// An empty field means that the register is not checked in that case; it does not mean zero.
struct Registers {
    std::optional<std::uint8_t> data, control;                // LPT
    std::optional<std::uint8_t> ier, lcr, mcr, dll, dlm;      // COM
};

struct PortExpect {
    PortName port;
    // True when the port may have no bus access at all during the run, the exit included.
    bool untouched;
    Registers at_return;
    Registers after_exit;
};

struct OutcomeCase {
    const char* name;
    std::optional<PortName> device;
    // Left empty, no flags are set and setup searches for the device itself.
    Step command_line;
    std::vector<PortExpect> ports;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Values no port starts with, so "as recorded" cannot pass by chance.
void give_ports_their_own_settings(LinkRun& run) {
    // These writes go to the port models and not over the bus, so they do not count against a port
    // that must stay untouched.
    run.lpt(LPT1).write(ParallelPort::CONTROL, 0x04);
    run.lpt(LPT2).write(ParallelPort::CONTROL, 0x06);
    run.uart(COM1).write(Uart8250::MCR, 0x01);
    Uart8250& com2 = run.uart(COM2);
    com2.write(Uart8250::MCR, 0x08);
    com2.write(Uart8250::IER, 0x05);
    // Sets DLAB, so the next two writes load divisor 0x0006 (115200 / 6 = 19200). The IER value
    // had to be written before this, since 0x3F9's role changes here, and the last LCR write
    // clears DLAB again.
    com2.write(Uart8250::LCR, 0x80);
    com2.write(Uart8250::RBR_THR, 0x06);
    com2.write(Uart8250::IER, 0x00);
    com2.write(Uart8250::LCR, 0x1B);  // 19200 baud, 8E1
}

Registers lpt_regs(std::uint8_t data, std::uint8_t control) { return Registers{data, control, {}, {}, {}, {}, {}}; }
// These helpers fill Registers by position, with MCR fifth. Reordering the struct's fields would
// silently move values to other registers of the same type.
Registers mcr_only(std::uint8_t mcr) { return Registers{{}, {}, {}, {}, mcr, {}, {}}; }
Registers com_regs(std::uint8_t ier, std::uint8_t lcr, std::uint8_t mcr, std::uint8_t dll, std::uint8_t dlm) {
    return Registers{{}, {}, ier, lcr, mcr, dll, dlm};
}

void check(const std::string& where, const char* what, std::optional<std::uint8_t> want, std::uint8_t got) {
    if (want) {
        EXPECT_EQ(got, *want) << where << ": " << what;
    }
}

void expect_registers(LinkRun& run, const PortExpect& expect, const Registers& want, const char* when) {
    const std::string where = port_name_text(expect.port) + " " + when;
    if (expect.port.kind == PortKind::LPT) {
        const ParallelPort& port = run.lpt(expect.port);
        check(where, "data", want.data, port.data());
        check(where, "control", want.control, port.control());
        return;
    }
    const Uart8250& port = run.uart(expect.port);
    check(where, "IER", want.ier, port.ier());
    check(where, "LCR", want.lcr, port.lcr());
    check(where, "MCR", want.mcr, port.mcr());
    check(where, "DLL", want.dll, port.dll());
    check(where, "DLM", want.dlm, port.dlm());
}

class SetupOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(SetupOutcome, PortsStandAsItLeftThemAndTheExitPutsTheLinkPortBack) {
    const OutcomeCase& c = GetParam();
    LinkRun run(machine({true, true, false, false}, {true, true, false, false}, c.device));
    give_ports_their_own_settings(run);

    // The second callback runs inside the process, between setup_link and exit_completed, the one
    // point where the open link's settings can be seen before the exit changes them.
    const std::uint8_t code = run.setup_and_complete(c.command_line, [&](Program&) {
        for (const PortExpect& expect : c.ports) expect_registers(run, expect, expect.at_return, "at return");
    });

    // If setup ended the run early, for example with code 255, the checks at return would be
    // skipped, and this line is what shows it.
    EXPECT_EQ(code, 0);
    for (const PortExpect& expect : c.ports) {
        expect_registers(run, expect, expect.after_exit, "after the exit");
        if (expect.untouched) {
            // The count is taken after the exit, so it covers setup and restore together.
            EXPECT_EQ(run.counts(expect.port).total(), 0u) << port_name_text(expect.port);
        }
    }
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
}

// After automatic_parallel_hit LPT2 keeps the probe's 0xCC, while after automatic_serial_hit both
// parallel controls are back at 0x04 and 0x06 and only the data byte 0x5B remains. COM2 starts
// with MCR 0x08: the search puts that back, but a forced port has bit 0 raised before the capture,
// so 0x09 is what the exit restores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SetupOutcome,
    ::testing::Values(
        OutcomeCase{"automatic_parallel_hit", LPT1, {},
                    {
                        {LPT1, false, lpt_regs(0x5B, 0xCD), lpt_regs(0x5B, 0xEC)},
                        {LPT2, false, lpt_regs(0x5B, 0xCC), lpt_regs(0x5B, 0xCC)},
                        {COM1, false, mcr_only(0x01), mcr_only(0x01)},
                        {COM2, false, com_regs(0x05, 0x1B, 0x08, 0x06, 0x00), com_regs(0x05, 0x1B, 0x08, 0x06, 0x00)},
                    }},
        OutcomeCase{"automatic_serial_hit", COM2, {},
                    {
                        {COM2, false, com_regs(0x00, 0x03, 0x08, 0x03, 0x00), com_regs(0x05, 0x1B, 0x08, 0x06, 0x00)},
                        {COM1, false, mcr_only(0x01), mcr_only(0x01)},
                        {LPT1, false, lpt_regs(0x5B, 0x04), lpt_regs(0x5B, 0x04)},
                        {LPT2, false, lpt_regs(0x5B, 0x06), lpt_regs(0x5B, 0x06)},
                    }},
        OutcomeCase{"forced_parallel", LPT2, [](Program& program) { force_parallel(program, 0x278); },
                    {
                        {LPT2, false, lpt_regs(0x5B, 0xCD), lpt_regs(0x5B, 0xEC)},
                        {LPT1, true, lpt_regs(0x00, 0x04), lpt_regs(0x00, 0x04)},
                        {COM1, true, mcr_only(0x01), mcr_only(0x01)},
                        {COM2, true, com_regs(0x05, 0x1B, 0x08, 0x06, 0x00), com_regs(0x05, 0x1B, 0x08, 0x06, 0x00)},
                    }},
        OutcomeCase{"forced_serial", COM2, [](Program& program) { force_serial(program, 1); },
                    {
                        {COM2, false, com_regs(0x00, 0x03, 0x09, 0x03, 0x00), com_regs(0x05, 0x1B, 0x09, 0x06, 0x00)},
                        {COM1, true, mcr_only(0x01), mcr_only(0x01)},
                        {LPT1, true, lpt_regs(0x00, 0x04), lpt_regs(0x00, 0x04)},
                        {LPT2, true, lpt_regs(0x00, 0x06), lpt_regs(0x00, 0x06)},
                    }}),
    case_name<OutcomeCase>);

// Every exit that ends a run with the link open leaves the selected port
// as restore_link_port does, whatever the code.
struct ExitCase {
    const char* name;
    PortName device;
    // Has to end the process itself, since nothing follows it in the body.
    Step finish;
    std::uint8_t code;
    // Just the text printed after the marker, without setup's own messages.
    const char* printed;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitRestore : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitRestore, SelectedPortIsPutBack) {
    const ExitCase& c = GetParam();
    LinkRun run(machine({true, true, false, false}, {true, true, false, false}, c.device));
    give_ports_their_own_settings(run);
    const std::uint8_t code = run.run_body([&](Program& program) {
        setup_link(program);
        // The `$` ends the string in the DOS manner and is not printed. The bar marks where
        // setup's output stops and the exit's begins.
        run.pc.console.print_string("|$");
        c.finish(program);
    });
    EXPECT_EQ(code, c.code);
    const std::string console = run.console();
    EXPECT_EQ(console.substr(console.find('|') + 1), c.printed);
    if (c.device.kind == PortKind::LPT) {
        // The expected value is the one the restore derives, not the 0x04 the port was given
        // before the run.
        EXPECT_EQ(run.lpt(c.device).control(), 0xEC);
    } else {
        const Uart8250& port = run.uart(c.device);
        EXPECT_EQ(port.ier(), 0x05);
        EXPECT_EQ(port.lcr(), 0x1B);
        EXPECT_EQ(port.mcr(), 0x08);
        EXPECT_EQ(port.dll(), 0x06);
        EXPECT_EQ(port.dlm(), 0x00);
    }
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
}

void break_inside_send_byte(Program& program) {
    // The press comes before any byte is sent, so the break is already pending when send_byte is
    // entered.
    static_cast<VirtualCtrlBreak&>(program.platform.ctrl_break).press();
    // Loops so that the case does not depend on which call notices the press; the abort inside
    // send_byte is the way out.
    for (;;) send_byte(program, 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, ExitRestore,
    ::testing::Values(ExitCase{"completed_parallel", LPT1, exit_completed, 0, "\n\n\rTransfer Completed!"},
                      ExitCase{"completed_serial", COM2, exit_completed, 0, "\n\n\rTransfer Completed!"},
                      ExitCase{"restoring_parallel", LPT1, exit_restoring, 255, ""},
                      ExitCase{"restoring_serial", COM2, exit_restoring, 255, ""},
                      ExitCase{"port_abort_parallel", LPT1, break_inside_send_byte, 1, BREAK_TEXT},
                      ExitCase{"port_abort_serial", COM2, break_inside_send_byte, 1, BREAK_TEXT}),
    case_name<ExitCase>);

}  // namespace
}  // namespace talverin::testing
