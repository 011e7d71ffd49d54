/*
 * Drives the virtual card writer through the PC's port registers, without the program's own link
 * code, to see how it treats a PC that breaks the handshake. Each test opens the link step by
 * step, letting time pass through port reads, and then sends bytes without waiting for answers.
 * Early bytes are still taken, but each is recorded as a violation.
 */
#include <gtest/gtest.h>

#include "platform/virtual/virtual_ports.h"

namespace talverin::testing {
namespace {

// The PC's side played by hand, register by register.
struct Pc {
    explicit Pc(PortName device) : ports(setup_for(device)) {}
    static MachineSetup setup_for(PortName device) {
        MachineSetup setup;
        setup.device = device;
        // The bytes sent here form no card units, so checking them would add violations that have
        // nothing to do with the link.
        setup.device_config.check_units = false;
        return setup;
    }
    // Time on the virtual machine moves on with port reads, so reading the parallel status
    // register serves as the clock in the serial test too.
    void wait(unsigned reads) {
        for (unsigned i = 0; i < reads; ++i) ports.bus.port_in(0x379);
    }
    VirtualPorts ports;
};

TEST(CardWriterParallel, ComplainsWhenStrobeMovesBeforeTheAnswer) {
    Pc pc(PortName{PortKind::LPT, 0});
    pc.ports.bus.port_out(0x37A, 0xCC);
    pc.ports.bus.port_out(0x378, 0x5B);
    pc.wait(4);
    EXPECT_EQ(pc.ports.lpts[0].status() & 0x40, 0);
    pc.ports.bus.port_out(0x37A, 0xCD);
    pc.wait(4);
    EXPECT_EQ(pc.ports.lpts[0].status() & 0x40, 0x40);
    EXPECT_TRUE(pc.ports.device->link_open());

    // Each change of bit 0 in the control register hands over a byte, whichever way it goes: 0xCD
    // to 0xCC carries 0x11, and 0xCC to 0xCD carries 0x22. No read comes between them, so the
    // second arrives before the first is answered.
    pc.ports.bus.port_out(0x378, 0x11);
    pc.ports.bus.port_out(0x37A, 0xCC);
    pc.ports.bus.port_out(0x378, 0x22);
    pc.ports.bus.port_out(0x37A, 0xCD);
    EXPECT_EQ(pc.ports.device->wire(), (std::vector<std::uint8_t>{0x11, 0x22}));
    ASSERT_EQ(pc.ports.device->violations().size(), 1u);
    EXPECT_EQ(pc.ports.device->violations()[0], "STROBE changed before the previous byte was answered");
}

TEST(CardWriterParallel, APcThatStrobesOnRegardlessIsOwedNoMoreThanTheDeviceKeeps) {
    Pc pc(PortName{PortKind::LPT, 0});
    pc.ports.bus.port_out(0x37A, 0xCC);
    pc.ports.bus.port_out(0x378, 0x5B);
    pc.wait(4);
    pc.ports.bus.port_out(0x37A, 0xCD);
    pc.wait(4);
    ASSERT_TRUE(pc.ports.device->link_open());

    const std::size_t strobes = CardWriter::MOST_PENDING + 6;
    std::uint8_t control = 0xCD;
    for (std::size_t i = 0; i < strobes; ++i) {
        control ^= 0x01;
        pc.ports.bus.port_out(0x37A, control);
    }
    std::size_t too_soon = 0;
    std::size_t too_many = 0;
    for (const std::string& violation : pc.ports.device->violations()) {
        if (violation == "STROBE changed before the previous byte was answered") ++too_soon;
        if (violation.starts_with("more answers owed at once")) ++too_many;
    }
    // Only the first strobe finds no answer outstanding. The six beyond MOST_PENDING are counted
    // in both totals, since each draws both complaints.
    EXPECT_EQ(too_soon, strobes - 1);
    EXPECT_EQ(too_many, strobes - CardWriter::MOST_PENDING);
    // The answers kept all fall due together, an even number of them.
    pc.wait(2);
    EXPECT_EQ(pc.ports.device->ticks_to_next_action(), std::nullopt);
    EXPECT_EQ(pc.ports.lpts[0].status() & 0x40, 0x40);
}

TEST(CardWriterSerial, AnswersOnlyAt38400And8N1AndComplainsOfBytesWithoutAck) {
    Pc pc(PortName{PortKind::COM, 0});
    VirtualPortBus& bus = pc.ports.bus;
    bus.port_out(0x3FC, 0x0B);
    pc.wait(4);
    // 0x0B raises DTR and RTS and the device answers with CTS and DSR, 0x30. 0x09 drops RTS, after
    // which only CTS, 0x10, stays up.
    EXPECT_EQ(bus.port_in(0x3FE) & 0x30, 0x30);
    bus.port_out(0x3FC, 0x09);
    pc.wait(4);
    EXPECT_EQ(bus.port_in(0x3FE) & 0x30, 0x10);

    bus.port_out(0x3F8, 0x05);  // ENQ at the starting 9600 baud
    pc.wait(20);
    EXPECT_EQ(bus.port_in(0x3FD) & 0x01, 0);

    // 0x83 opens the divisor latch, so the next two writes set the speed instead of sending:
    // divisor 3 gives 115200 / 3 = 38400 baud. 0x03 closes the latch and leaves 8N1; without it
    // the ENQ would overwrite the divisor.
    bus.port_out(0x3FB, 0x83);
    bus.port_out(0x3F8, 0x03);
    bus.port_out(0x3F9, 0x00);
    bus.port_out(0x3FB, 0x03);
    bus.port_out(0x3F8, 0x05);
    pc.wait(20);
    EXPECT_EQ(bus.port_in(0x3F8), 0x1B);
    bus.port_out(0x3F8, 0x06);
    EXPECT_TRUE(pc.ports.device->link_open());
    pc.wait(20);
    EXPECT_EQ(bus.port_in(0x3F8), 0x06);

    // The second byte follows with no wait for the ACK of the first, which gives one violation;
    // both bytes still reach the wire record.
    bus.port_out(0x3F8, 0x41);
    bus.port_out(0x3F8, 0x42);
    ASSERT_EQ(pc.ports.device->violations().size(), 1u);
    EXPECT_EQ(pc.ports.device->violations()[0], "a byte arrived without an ACK for it");
    EXPECT_EQ(pc.ports.device->wire(), (std::vector<std::uint8_t>{0x41, 0x42}));
}

}  // namespace
}  // namespace talverin::testing
