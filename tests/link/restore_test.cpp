/*
 * Checks the exact bus accesses restore_link_port makes for a given LinkState. Each case fills the
 * link fields by hand instead of running setup_link, then restores and ends the process. The whole
 * log is compared, so an extra, absent or reordered access fails the case.
 */
#include "link_rig.h"

#include "link/port_state.h"

namespace talverin::testing {
namespace {

struct RestoreCase {
    const char* name;
    Step select;
    std::vector<PortAccess> accesses;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreLinkPort : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreLinkPort, WritesExactlyTheseRegisters) {
    const RestoreCase& c = GetParam();
    LinkRun run(machine({true, false, false, false}, {true, true, false, false}, std::nullopt));

    EXPECT_EQ(run.run_body([&](Program& program) {
        c.select(program);
        restore_link_port(program);
        // The log is compared after this call, so an access made while ending the process would
        // fail the case too.
        end_process(program, 0);
    }),
              0);

    EXPECT_EQ(run.accesses(), c.accesses);
}

void serial_captured(Program& program) {
    LinkState& link = program.link;
    link.set_flags(LINK_SERIAL);
    link.com_base = 0x3F8;
    link.saved_ier = 0x05;
    link.saved_lcr = 0x1B;
    link.saved_mcr = 0x09;
    link.saved_dll = 0x06;
    link.saved_dlm = 0x01;
    // This flag selects the full restore. DLAB must be clear before IER is written, because 0x3F9
    // is the high divisor byte while it is set; then 0x1B | 0x80 = 0x9B opens the divisor and 0x1B
    // closes it.
    link.uart_registers_saved = true;
}

void serial_not_captured(Program& program) {
    LinkState& link = program.link;
    link.set_flags(LINK_FORCED | LINK_SERIAL);
    link.port_index = 1;
    link.com_base = 0x2F8;
    // Without captured registers only MCR goes back: entry 1, picked by port_index, is written to
    // 0x2F8 + 4 = 0x2FC.
    link.saved_com_mcr[1] = 0x01;
}

void parallel_selected(Program& program) {
    program.link.lpt_base = 0x378;
    // The restore derives its value from this shadow: 0xCD with bit 0 cleared and bit 5 set is
    // 0xEC.
    program.link.control_shadow = 0xCD;
}

INSTANTIATE_TEST_SUITE_P(
    Links, RestoreLinkPort,
    ::testing::Values(RestoreCase{"serial",
                                  serial_captured,
                                  {{0x3F8, 0x00, false},  // receive register first
                                   {0x3FB, 0x03, false},
                                   {0x3FB, 0x03, true},
                                   {0x3F9, 0x05, true},  // IER
                                   {0x3FB, 0x9B, true},  // DLAB set
                                   {0x3FC, 0x09, true},  // MCR
                                   {0x3F8, 0x06, true},  // divisor
                                   {0x3F9, 0x01, true},
                                   {0x3FB, 0x1B, true}}},  // exactly as captured
                      RestoreCase{"serial_before_the_uart_was_captured", serial_not_captured, {{0x2FC, 0x01, true}}},
                      RestoreCase{"parallel", parallel_selected, {{0x37A, 0xEC, true}}},
                      RestoreCase{"no_port_selected", [](Program&) {}, {}}),
    case_name<RestoreCase>);

}  // namespace
}  // namespace talverin::testing
