/*
 * Checks the virtual port models by what their registers show: UARTs on their own, a whole
 * machine's ports through the bus, and the parsing of port names and slot lists. The UART tests
 * use register offsets and move time by hand with tick(), so no bus takes part. The machine test
 * uses full addresses, since the bus keeps the access counts.
 */
#include <gtest/gtest.h>

#include "platform/virtual/virtual_ports.h"

namespace talverin::testing {
namespace {

struct FarEnd final : SerialListener {
    void byte_from_pc(std::uint8_t byte, SerialFormat format) override {
        bytes.push_back(byte);
        formats.push_back(format);
    }
    void modem_control_written(std::uint8_t mcr) override { mcrs.push_back(mcr); }
    std::vector<std::uint8_t> bytes;
    std::vector<SerialFormat> formats;
    std::vector<std::uint8_t> mcrs;
};

TEST(Uart8250, DivisorLatchSharesOffsetsZeroAndOneWhileDlabIsSet) {
    Uart8250 uart;
    FarEnd far_end;
    uart.connect(far_end);
    EXPECT_EQ(uart.read(Uart8250::LCR), 0x03);
    uart.write(Uart8250::LCR, 0x83);
    EXPECT_EQ(uart.read(Uart8250::RBR_THR), 0x0C);
    uart.write(Uart8250::RBR_THR, 0x03);
    // DLAB is still set, so this goes to the divisor's high byte and not to IER; the divisor
    // becomes 0x0003, which the format below carries.
    uart.write(Uart8250::IER, 0x00);
    uart.write(Uart8250::LCR, 0x03);
    uart.write(Uart8250::IER, 0x05);
    uart.write(Uart8250::RBR_THR, 0x41);
    EXPECT_EQ(uart.dll(), 0x03);
    EXPECT_EQ(uart.ier(), 0x05);
    EXPECT_EQ(far_end.bytes, (std::vector<std::uint8_t>{0x41}));
    EXPECT_EQ(far_end.formats, (std::vector<SerialFormat>{{3, 0x03}}));
}

TEST(Uart8250, TimeMovesTheTransmitterAndTheLine) {
    Uart8250 uart;
    uart.write(Uart8250::RBR_THR, 0x41);
    std::vector<std::uint8_t> lsr;
    uart.send_to_pc(0x06);
    uart.send_to_pc(0x07);
    // Each tick follows its read, so what the third tick changes first shows in the fourth read:
    // 0x61 is 0x60 plus data ready (0x01), and 0x63 adds overrun (0x02).
    for (unsigned i = 0; i < 7; ++i) {
        lsr.push_back(uart.read(Uart8250::LSR));
        uart.tick();
    }
    // THRE clear for three reads; the two bytes land three reads apart and
    // the second overruns the first, which nobody read.
    EXPECT_EQ(lsr, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x61, 0x61, 0x61, 0x63}));
    EXPECT_EQ(uart.read(Uart8250::RBR_THR), 0x07);
    EXPECT_EQ(uart.read(Uart8250::LSR), 0x60);
}

TEST(Uart8250, ModemStatusShowsTheCableAndItsChanges) {
    Uart8250 uart;
    uart.drive_modem_status(true, true);
    EXPECT_EQ(uart.read(Uart8250::MSR), 0x33);
    // The read before cleared the change bits (0x03); the levels, CTS 0x10 and DSR 0x20, stay.
    EXPECT_EQ(uart.read(Uart8250::MSR), 0x30);
    uart.drive_modem_status(true, false);
    // CTS holds at 0x10; DSR has dropped, which sets its change bit 0x02.
    EXPECT_EQ(uart.read(Uart8250::MSR), 0x12);
}

TEST(VirtualPorts, AbsentSlotsHaveNothingBehindThemButAreCounted) {
    MachineSetup setup;
    setup.lpt_slots = {false, true, false, false};
    setup.com_slots = {true, false, false, false};
    setup.device.reset();
    VirtualPorts ports(setup);
    EXPECT_EQ(ports.table.lpt_port_base(0), 0);
    EXPECT_EQ(ports.table.lpt_port_base(1), 0x278);
    EXPECT_EQ(ports.table.com_port_base(0), 0x3F8);
    EXPECT_EQ(ports.table.com_port_base(1), 0);

    EXPECT_EQ(ports.bus.port_in(0x37A), 0xFF);  // LPT1 is not fitted
    EXPECT_EQ(ports.bus.port_in(0x27A), 0x0C);
    ports.bus.port_out(0x2FC, 0x0B);            // nor COM2
    ports.bus.port_out(0x100, 0x00);
    EXPECT_EQ(ports.bus.counts(0x378).reads, 1u);
    EXPECT_EQ(ports.bus.counts(0x278).reads, 1u);
    EXPECT_EQ(ports.bus.counts(0x2F8).writes, 1u);
    EXPECT_EQ(ports.bus.unmapped().writes, 1u);
    // The write to 0x2FC was counted but never reached this UART, or MCR would hold 0x0B.
    EXPECT_EQ(ports.uarts[1].mcr(), 0x03);
}

TEST(MachineSetupText, PortNamesAndSlotLists) {
    EXPECT_EQ(parse_port_name("com2"), (PortName{PortKind::COM, 1}));
    EXPECT_EQ(parse_port_name("lpt4"), (PortName{PortKind::LPT, 3}));
    EXPECT_EQ(parse_port_name("lpt5"), std::nullopt);
    EXPECT_EQ(parse_slot_list("1,3"), (std::array<bool, 4>{true, false, true, false}));
    // No slots at all is a valid list, distinct from the nullopt that a malformed one gives.
    EXPECT_EQ(parse_slot_list("none"), (std::array<bool, 4>{}));
    for (const char* bad : {"", "1,", ",1", "0", "5", "1,1", "12", "one"}) {
        EXPECT_EQ(parse_slot_list(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace talverin::testing
