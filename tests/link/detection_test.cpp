/*
 * Checks which port detection selects, in what order it polls, and how it treats a COM port that
 * shows its lines without giving the answer. Status lines are pulled low or a device is attached
 * before the run, and the program's link state or the access log is read after it. Where nothing
 * would ever complete the link, a Ctrl-Break armed beforehand ends the run with code 1, and the
 * selection can still be inspected.
 */
#include "link_rig.h"

namespace talverin::testing {
namespace {

struct Pull {
    PortName port;
    std::uint8_t lines;  // status bits held low
};

// base is compared with com_base or lpt_base depending on serial, and handshake_mask counts for
// parallel rows alone. Rows with a bare pulled line set break_after_reads and expect code 1; rows
// with a real device leave it empty and expect 0.
struct DetectionCase {
    const char* name;
    MachineSetup setup;
    std::vector<Pull> pulled_low;
    std::optional<std::uint64_t> break_after_reads;  // for a hit that never opens
    std::uint8_t exit_code;
    bool serial;
    std::uint16_t base;
    std::uint8_t handshake_mask;
};

void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.name; }

class Detection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, SelectsTheFirstPortThatAnswers) {
    const DetectionCase& c = GetParam();
    LinkRun run(c.setup);
    // The lines must be low before the run starts, so that the first pass already sees them.
    for (const Pull& pull : c.pulled_low) run.lpt(pull.port).drive_status(pull.lines, false);
    if (c.break_after_reads) run.pc.ctrl_break.press_after_reads(*c.break_after_reads);

    EXPECT_EQ(run.setup_and_complete(), c.exit_code);

    const LinkState& link = run.program().link;
    EXPECT_EQ(link.has_flags(LINK_SERIAL), c.serial);
    EXPECT_EQ(c.serial ? link.com_base : link.lpt_base, c.base);
    if (!c.serial) {
        EXPECT_EQ(link.handshake_mask, c.handshake_mask);
    }
    run.expect_absent_ports_untouched();
}

// Makes the device answer on ERROR, status bit 0x08, so that detection must find it there and
// choose mask 0x08.
CardWriterConfig on_error_line() {
    CardWriterConfig config;
    config.line = AnswerLine::ERROR;
    return config;
}

// In the row with both lines low, 0x48 is ACK 0x40 plus ERROR 0x08, and the expected mask is 0x40
// alone. The first two rows have several candidates, so they settle the order between slots and
// between port kinds.
INSTANTIATE_TEST_SUITE_P(
    Passes, Detection,
    ::testing::Values(
        DetectionCase{"lowest_lpt_slot_wins", machine({true, true, true, false}, NONE, std::nullopt),
                      {{LPT2, 0x40}, {LPT3, 0x40}}, 5000, 1, false, 0x278, 0x40},
        DetectionCase{"lpt_before_com", machine({false, true, false, false}, {true, false, false, false}, COM1),
                      {{LPT2, 0x08}}, 5000, 1, false, 0x278, 0x08},
        DetectionCase{"ack_and_error_both_low_gives_ack", machine({true, false, false, false}, NONE, std::nullopt),
                      {{LPT1, 0x48}}, 5000, 1, false, 0x378, 0x40},
        DetectionCase{"device_on_error_line", machine({true, true, false, false}, ALL, LPT2, on_error_line()), {},
                      std::nullopt, 0, false, 0x278, 0x08},
        DetectionCase{"serial_device_in_a_later_slot",
                      machine({false, false, false, true}, {false, true, true, false}, COM3), {}, std::nullopt, 0,
                      true, 0x3E8, 0}),
    case_name<DetectionCase>);

TEST(Detection, EachPassTriesLptPortsThenComPortsInSlotOrder) {
    LinkRun run(machine(ALL, ALL, std::nullopt));
    // Two passes over eight ports take 16 polls; 40 reads leave room for those and for the other
    // reads.
    run.pc.ctrl_break.press_after_reads(40);
    EXPECT_EQ(run.setup_and_complete(), 1);

    std::vector<std::uint16_t> polled;
    for (const PortAccess& access : run.accesses()) {
        // A parallel status register is at base + 1 (0x378 gives 0x379), and a modem status
        // register at base + 6 (0x3F8 gives 0x3FE). Other accesses are left out of the order.
        const bool status = access.address == 0x379 || access.address == 0x279 || access.address == 0x3BD ||
                            access.address == 0x2BD;
        const bool msr = access.address == 0x3FE || access.address == 0x2FE || access.address == 0x3EE ||
                         access.address == 0x2EE;
        if (!access.write && (status || msr)) polled.push_back(access.address);
    }
    const std::vector<std::uint16_t> one_pass{0x379, 0x279, 0x3BD, 0x2BD, 0x3FE, 0x2FE, 0x3EE, 0x2EE};
    ASSERT_GE(polled.size(), 16u);
    EXPECT_EQ(std::vector<std::uint16_t>(polled.begin(), polled.begin() + 8), one_pass);
    EXPECT_EQ(std::vector<std::uint16_t>(polled.begin() + 8, polled.begin() + 16), one_pass);
}

TEST(Detection, ComPortShowingCtsDsrWithoutTheAnswerIsCalledAgainAndRetried) {
    CardWriterConfig config;
    config.never_drop_dsr = true;
    LinkRun run(machine({true, false, false, false}, {true, false, false, false}, COM1, config));
    // Five MCR writes need two complete windows, 131072 reads. The break at 196608 therefore comes
    // late enough for both.
    run.pc.ctrl_break.press_after_reads(3 * 65536);
    EXPECT_EQ(run.setup_and_complete(), 1);

    // Called, RTS dropped, called again after the window, and so on; the
    // abort finally writes back the MCR found at the start.
    const std::vector<std::uint8_t> mcr = run.writes_to(0x3FC);
    ASSERT_GE(mcr.size(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(mcr.begin(), mcr.begin() + 5),
              (std::vector<std::uint8_t>{0x0B, 0x09, 0x0B, 0x09, 0x0B}));
    EXPECT_EQ(mcr.back(), 0x03);
    EXPECT_EQ(run.uart(COM1).mcr(), 0x03);

    // The window after RTS drops is 65536 MSR reads long.
    std::size_t msr_reads = 0;
    // Counting starts at the write of 0x09 and stops at the next MCR write, so just the first
    // window is measured.
    bool in_window = false;
    for (const PortAccess& access : run.accesses()) {
        if (access.write && access.address == 0x3FC) {
            if (in_window) break;
            in_window = access.value == 0x09;
        } else if (in_window && !access.write && access.address == 0x3FE) {
            ++msr_reads;
        }
    }
    EXPECT_EQ(msr_reads, 65536u);
}

TEST(Detection, MachineWithoutPortsDetectsUntilCtrlBreakAndTouchesNothing) {
    LinkRun run(machine(NONE, NONE, std::nullopt));
    // Without ports there are no reads to count, so the break is timed by table lookups instead.
    run.pc.ctrl_break.press_after_table_lookups(10000);
    EXPECT_EQ(run.setup_and_complete(), 1);
    EXPECT_EQ(run.console(), DETECTING + BREAK_TEXT);
    EXPECT_TRUE(run.accesses().empty());
    run.expect_absent_ports_untouched();
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
}

}  // namespace
}  // namespace talverin::testing
