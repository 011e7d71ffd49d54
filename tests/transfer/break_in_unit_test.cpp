// Ctrl-Break while a unit is on the wire: the unit is left unfinished, the
// link port and the break state go back, and the run ends with code 1.

#include <gtest/gtest.h>

#include <string>

#include "platform/virtual/virtual_pc.h"
#include "transfer_rig.h"

namespace talverin::testing {
namespace {

constexpr PortName LPT1{PortKind::LPT, 0};
constexpr PortName COM1{PortKind::COM, 0};

struct BreakCase {
    const char* name;
    PortName link;
    std::uint64_t press_after_bytes;
    // What follows A.TXT's path line.
    std::string console_tail;
    std::size_t unit;
    std::uint32_t length;
    std::uint32_t data_received;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BreakInUnit : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakInUnit, LeavesItUnfinishedAndRestores) {
    const BreakCase& c = GetParam();
    MachineSetup setup;
    setup.lpt_slots = {c.link.kind == PortKind::LPT, false, false, false};
    setup.com_slots = {c.link.kind == PortKind::COM, false, false, false};
    setup.device = c.link;
    VirtualRun run("", setup);
    run.pc.disk.drive('C').add_dir("SRC").add_file("A.TXT", 100);
    run.set_tail(" C:\\SRC");
    // Settings of the user's own, which the serial link must put back.
    Uart8250& com1 = run.pc.ports.uarts[0];
    com1.write(Uart8250::MCR, 0x01);
    com1.write(Uart8250::IER, 0x05);
    run.pc.ports.bus.record_accesses(true);
    run.pc.ctrl_break.press_after_device_bytes(c.press_after_bytes);

    EXPECT_EQ(run.run(), 1);

    EXPECT_EQ(run.console(), BANNER + DETECTING + UNIT + "\n\rC:\\SRC\\A.TXT" + c.console_tail);
    const CardWriter& device = *run.pc.ports.device;
    EXPECT_EQ(device.wire().size(), c.press_after_bytes);
    const std::vector<ReceivedUnit>& units = device.card().units();
    ASSERT_EQ(units.size(), c.unit + 1);
    for (std::size_t i = 0; i < c.unit; ++i) EXPECT_TRUE(units[i].finished && units[i].sum_ok) << "unit " << i;
    EXPECT_EQ(units[c.unit].length, c.length);
    EXPECT_EQ(units[c.unit].data_received, c.data_received);
    EXPECT_FALSE(units[c.unit].finished);

    if (c.link.kind == PortKind::LPT) {
        EXPECT_EQ(run.pc.ports.bus.accesses().back(), (PortAccess{0x37A, 0xEC, true}));
    } else {
        EXPECT_EQ(com1.mcr(), 0x01);
        EXPECT_EQ(com1.ier(), 0x05);
        EXPECT_EQ(com1.lcr(), 0x03);
        EXPECT_EQ(com1.dll(), 0x0C);
        EXPECT_EQ(com1.dlm(), 0x00);
    }
    EXPECT_TRUE(run.pc.ctrl_break.in_initial_state());
}

// On the wire: A's placement (15 bytes), A's data unit (4 + 100 + 2 + 1),
// the table's placement (15), the table unit (4 + 48 ...).
INSTANTIATE_TEST_SUITE_P(
    Moments, BreakInUnit,
    ::testing::Values(BreakCase{"parallel_in_file_data", LPT1, 15 + 4 + 50, UNIT + BREAK, 1, 100, 50},
                      BreakCase{"serial_in_file_data", COM1, 15 + 4 + 50, UNIT + BREAK, 1, 100, 50},
                      BreakCase{"parallel_between_the_sum_bytes", LPT1, 15 + 4 + 100 + 1, UNIT + BREAK, 1, 100, 100},
                      BreakCase{"serial_in_the_table", COM1, 15 + 107 + 15 + 4 + 20, UNIT + UNIT + UNIT + BREAK, 3, 48,
                                20}),
    [](const ::testing::TestParamInfo<BreakCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
