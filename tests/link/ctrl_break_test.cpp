/*
 * Presses Ctrl-Break at a chosen number of port reads or device bytes, and checks that the run
 * ends with code 1 and leaves the port registers as expected. A test builds a machine, gives its
 * registers recognisable values and arms the break, all before the program runs. Afterwards it
 * compares the access log, the final register values and the console text. The log shows the order
 * of the write-backs, while the register values show the state the user is left with. The two
 * single tests break into detection, and the parameterised ones into a later stage or a forced
 * port.
 */
#include "link_rig.h"

namespace talverin::testing {
namespace {

// No device is attached, so detection keeps polling until the break. The four ports start with
// different values, which lets the last four writes prove both their order and that each port got
// its own value back: MCR of COM1 and COM2, then control of LPT1 and LPT2.
TEST(BreakDuringDetection, WritesBackEveryRecordedControlComFirstAndSelectsNoPort) {
    LinkRun run(machine({true, true, false, false}, {true, true, false, false}, std::nullopt));
    run.lpt(LPT1).write(ParallelPort::CONTROL, 0x04);
    run.lpt(LPT2).write(ParallelPort::CONTROL, 0x06);
    run.uart(COM1).write(Uart8250::MCR, 0x01);
    run.uart(COM2).write(Uart8250::MCR, 0x08);
    run.pc.ctrl_break.press_after_reads(100);

    EXPECT_EQ(run.setup_and_complete(), 1);

    const std::vector<PortAccess>& log = run.accesses();
    // Stops the test here on a short log, since end() - 4 below needs at least four entries.
    ASSERT_GE(log.size(), 4u);
    const std::vector<PortAccess> last(log.end() - 4, log.end());
    EXPECT_EQ(last, (std::vector<PortAccess>{{0x3FC, 0x01, true},
                                             {0x2FC, 0x08, true},
                                             {0x37A, 0x04, true},
                                             {0x27A, 0x06, true}}));
    // restore_link_port did not run: no receive register read, no 0xEC.
    for (const PortAccess& access : log) {
        // 0x3F8 and 0x2F8 are the data registers of COM1 and COM2; a read there would swallow a
        // received byte.
        EXPECT_FALSE(!access.write && (access.address == 0x3F8 || access.address == 0x2F8));
        EXPECT_FALSE(access.write && access.value == 0xEC);
    }
    EXPECT_EQ(run.console(), DETECTING + BREAK_TEXT);
    EXPECT_EQ(run.pc.ctrl_break.presses(), 1u);
    // The press was counted once, and the request flag must be down again by the time the run has
    // completed.
    EXPECT_FALSE(run.program().link.has_flags(BREAK_REQUESTED));
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
}

// The device holds DSR up, so the window that follows the drop of RTS runs its full length and
// read 1000 falls inside it. In the MCR writes, 0x0B raises DTR, RTS and OUT2, and 0x09 is the
// same without RTS. A break taken inside the window would go from 0x09 straight to 0x03.
TEST(BreakDuringDetection, IsNotSeenInsideAWindowButAtTheNextPass) {
    CardWriterConfig config;
    config.never_drop_dsr = true;
    LinkRun run(machine(NONE, {true, false, false, false}, COM1, config));
    run.pc.ctrl_break.press_after_reads(1000);

    EXPECT_EQ(run.setup_and_complete(), 1);

    // The window ran out (MCR 0x0B again) before the abort wrote 0x03 back.
    EXPECT_EQ(run.writes_to(0x3FC), (std::vector<std::uint8_t>{0x0B, 0x09, 0x0B, 0x03}));
}

// One abort scenario. arrange runs before the program and must arm the break; check runs after it
// and looks at what is particular to the row. command_line forces a port and stays empty where
// detection is to choose one. bytes stays empty where the break comes before any data is sent.
struct PortAbortCase {
    const char* name;
    MachineSetup setup;
    Step command_line;
    std::function<void(LinkRun&)> arrange;
    std::vector<std::uint8_t> bytes;
    std::function<void(LinkRun&)> check;
};

// gtest finds this by its name and prints the row's name in a failure, instead of a dump of the
// struct's bytes.
void PrintTo(const PortAbortCase& c, std::ostream* os) { *os << c.name; }

class PortAbort : public ::testing::TestWithParam<PortAbortCase> {};

// Holds what the rows share: exit code 1, the same console text whatever the stage, and a break
// handler back in its initial state.
TEST_P(PortAbort, PutsTheSelectedPortBackAndEndsWithCode1) {
    const PortAbortCase& c = GetParam();
    LinkRun run(c.setup);
    c.arrange(run);
    EXPECT_EQ(run.setup_and_send(c.bytes, c.command_line), 1);
    EXPECT_EQ(run.console(), DETECTING + BREAK_TEXT);
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
    c.check(run);
    run.expect_absent_ports_untouched();
}

// Keeps the window after the RTS drop from ending early, so a break armed for read 1000 arrives
// while it is still running.
CardWriterConfig never_dropping_dsr() {
    CardWriterConfig config;
    config.never_drop_dsr = true;
    return config;
}

// Far more than the one ENQ sent before the break, so the link opening is still waiting for an
// answer when the break comes.
CardWriterConfig ignoring_enqs() {
    CardWriterConfig config;
    config.ignore_enqs = 100;
    return config;
}

// Gives COM1 an MCR and IER that differ from what the program leaves behind, so a missing
// write-back shows. These writes go straight to the chip and stay out of the access log: the MCR
// writes expected of a forced port begin with 0x0B, not 0x01.
void com1_settings(LinkRun& run) {
    Uart8250& com1 = run.uart(COM1);
    com1.write(Uart8250::MCR, 0x01);
    com1.write(Uart8250::IER, 0x05);
}

// The forced serial port before the link opening captured the UART: the
// recorded MCR goes back, and nothing else is written after the break.
void only_the_recorded_mcr_goes_back(LinkRun& run) {
    const Uart8250& com1 = run.uart(COM1);
    EXPECT_EQ(com1.mcr(), 0x01);
    EXPECT_EQ(com1.lcr(), 0x03);
    // Divisor 12 is 9600 baud on the 1.8432 MHz UART clock (115200 / 12). Still finding it here
    // shows that the link opening had not yet changed the speed.
    EXPECT_EQ(com1.dll(), 0x0C);
    EXPECT_EQ(com1.dlm(), 0x00);
    EXPECT_EQ(com1.ier(), 0x05);
    const std::vector<PortAccess>& log = run.accesses();
    EXPECT_EQ(log.back(), (PortAccess{0x3FC, 0x01, true}));
    EXPECT_TRUE(log[log.size() - 2].address == 0x3FE && !log[log.size() - 2].write);
}

// For breaks after the link opening has captured the UART. Several registers go back then, so this
// looks at their final values and, unlike the helper above, not at the last log entries.
void com1_as_captured(LinkRun& run) {
    const Uart8250& com1 = run.uart(COM1);
    EXPECT_EQ(com1.mcr(), 0x01);
    EXPECT_EQ(com1.ier(), 0x05);
    EXPECT_EQ(com1.lcr(), 0x03);
    EXPECT_EQ(com1.dll(), 0x0C);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PortAbort,
    ::testing::Values(
        PortAbortCase{"forced_parallel_wait", machine({true, false, false, false}, NONE, std::nullopt),
                      [](Program& p) { force_parallel(p, 0x378); },
                      [](LinkRun& run) { run.pc.ctrl_break.press_after_reads(50); }, {},
                      [](LinkRun& run) {
                          EXPECT_EQ(run.lpt(LPT1).control(), 0xEC);
                          EXPECT_EQ(run.accesses().back(), (PortAccess{0x37A, 0xEC, true}));
                      }},
        PortAbortCase{"forced_serial_before_cts_dsr", machine(NONE, {true, false, false, false}, std::nullopt),
                      [](Program& p) { force_serial(p, 0); },
                      [](LinkRun& run) {
                          com1_settings(run);
                          // With no device attached, CTS and DSR never come up, and the break ends
                          // the wait at read 50.
                          run.pc.ctrl_break.press_after_reads(50);
                      },
                      {},
                      [](LinkRun& run) {
                          only_the_recorded_mcr_goes_back(run);
                          // One MCR read recorded it, then each of the 49 MSR
                          // reads was preceded by calling the device again.
                          std::vector<std::uint8_t> mcr(49, 0x0B);
                          mcr.push_back(0x01);
                          EXPECT_EQ(run.writes_to(0x3FC), mcr);
                      }},
        PortAbortCase{"forced_serial_after_the_window", machine(NONE, {true, false, false, false}, COM1,
                                                                never_dropping_dsr()),
                      [](Program& p) { force_serial(p, 0); },
                      [](LinkRun& run) {
                          com1_settings(run);
                          run.pc.ctrl_break.press_after_reads(1000);
                      },
                      {},
                      [](LinkRun& run) {
                          only_the_recorded_mcr_goes_back(run);
                          // The whole window was read before the break was seen.
                          EXPECT_GE(run.pc.ports.bus.reads(), 65536u);
                      }},
        PortAbortCase{"parallel_opening", machine({true, true, false, false}, {true, false, false, false}, std::nullopt),
                      {},
                      [](LinkRun& run) {
                          // Bit 0x40 is ACK. Holding it low makes LPT1 look like a hit, so
                          // detection selects it and the run stays in the parallel opening until
                          // read 500.
                          run.lpt(LPT1).drive_status(0x40, false);  // answers detection, never opens
                          run.pc.ctrl_break.press_after_reads(500);
                      },
                      {},
                      [](LinkRun& run) {
                          // 0xEC marks the selected port. LPT2 was recorded but not selected and
                          // must end with a different value.
                          EXPECT_EQ(run.lpt(LPT1).control(), 0xEC);
                          EXPECT_EQ(run.lpt(LPT2).control(), 0xCC);
                          EXPECT_EQ(run.uart(COM1).mcr(), 0x03);
                      }},
        PortAbortCase{"before_an_enq", machine(NONE, {true, false, false, false}, COM1, ignoring_enqs()), {},
                      [](LinkRun& run) {
                          com1_settings(run);
                          run.pc.ctrl_break.press_after_reads(5000);
                      },
                      {},
                      [](LinkRun& run) {
                          EXPECT_EQ(run.device().enqs_seen(), 1u);
                          // Divisor 3, one ENQ, then the captured divisor back.
                          EXPECT_EQ(run.writes_to(0x3F8), (std::vector<std::uint8_t>{0x03, 0x05, 0x0C}));
                          com1_as_captured(run);
                      }},
        PortAbortCase{"inside_send_byte_parallel", machine({true, false, false, false}, NONE, LPT1), {},
                      [](LinkRun& run) { run.pc.ctrl_break.press_after_device_bytes(3); },
                      {0x10, 0x20, 0x30, 0x40, 0x50},
                      [](LinkRun& run) {
                          EXPECT_EQ(run.device().wire(), (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
                          EXPECT_EQ(run.bytes_returned, 3u);
                          EXPECT_EQ(run.lpt(LPT1).control(), 0xEC);
                      }},
        PortAbortCase{"inside_send_byte_serial", machine(NONE, {true, false, false, false}, COM1), {},
                      [](LinkRun& run) {
                          com1_settings(run);
                          run.pc.ctrl_break.press_after_device_bytes(3);
                      },
                      {0x10, 0x20, 0x30, 0x40, 0x50},
                      [](LinkRun& run) {
                          EXPECT_EQ(run.device().wire(), (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
                          EXPECT_EQ(run.bytes_returned, 3u);
                          com1_as_captured(run);
                      }}),
    case_name<PortAbortCase>);

}  // namespace
}  // namespace talverin::testing
