#include "machine_seen.h"

#include <cstdio>

#include "platform/linux/bios_port_table.h"

namespace talverin::testing {
namespace {

std::string hex2(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string counted(const PortCounts& counts) {
    return " reads=" + std::to_string(counts.reads) + " writes=" + std::to_string(counts.writes);
}

// Read in place, so that looking changes nothing.
std::uint8_t register_byte(PortRegisters& chip, std::uint16_t offset) {
    return *chip.direct_register(offset).byte;
}

std::string ports_of(VirtualRun& run) {
    VirtualPorts& ports = run.pc.ports;
    std::string text;
    for (unsigned slot = 0; slot < 4; ++slot) {
        Uart8250& uart = ports.uarts[slot];
        text += "COM" + std::to_string(slot + 1) + ": IER=" + hex2(uart.ier()) + " LCR=" + hex2(uart.lcr()) +
                " MCR=" + hex2(uart.mcr()) + " LSR=" + hex2(register_byte(uart, Uart8250::LSR)) +
                " MSR=" + hex2(register_byte(uart, Uart8250::MSR)) +
                " SCR=" + hex2(register_byte(uart, Uart8250::SCR)) + " DLL=" + hex2(uart.dll()) +
                " DLM=" + hex2(uart.dlm()) + counted(ports.bus.counts(STANDARD_COM_BASES[slot])) + "\n";
    }
    for (unsigned slot = 0; slot < 4; ++slot) {
        const ParallelPort& lpt = ports.lpts[slot];
        text += "LPT" + std::to_string(slot + 1) + ": DATA=" + hex2(lpt.data()) + " STATUS=" + hex2(lpt.status()) +
                " CONTROL=" + hex2(lpt.control()) + counted(ports.bus.counts(STANDARD_LPT_BASES[slot])) + "\n";
    }
    text += "elsewhere:" + counted(ports.bus.unmapped()) + "\n";
    text += "bus: reads=" + std::to_string(ports.bus.reads()) + " writes=" + std::to_string(ports.bus.writes()) + "\n";
    return text;
}

std::string break_key_of(VirtualRun& run) {
    VirtualCtrlBreak& key = run.pc.ctrl_break;
    return std::string("checking ") + (key.checking() ? "on" : "off") + ", handler " +
           (key.in_initial_state() ? "as found" : "not as found") + ", " + std::to_string(key.presses()) +
           " presses" + (key.platform_break_pending() ? ", one left to DOS" : "");
}

std::string files_of(const VirtualRun& run) {
    const VirtualFiles& files = run.pc.files;
    std::string text = "opened:";
    // A piece at a time: g++ 12 at -O3 warns falsely on " " + number.
    for (const OpenMode mode : files.open_modes) {
        text += ' ';
        text += std::to_string(static_cast<int>(mode));
    }
    text += "; reads:";
    for (const std::uint16_t count : files.read_counts) {
        text += ' ';
        text += std::to_string(count);
    }
    return text + "; closes " + std::to_string(files.closes) + ", open at the end " + std::to_string(files.open_now);
}

}  // namespace

MachineSeen machine_seen(VirtualRun& run) {
    MachineSeen seen;
    seen.console = run.console();
    if (const CardWriter* device = run.pc.ports.device.get()) {
        const auto image = device->card().image();
        seen.card.assign(image.begin(), image.end());
        seen.card_complete = device->card().complete();
        seen.wire = device->wire();
        seen.device_violations = device->violations();
    }
    seen.ports = ports_of(run);
    seen.break_key = break_key_of(run);
    seen.files = files_of(run);
    seen.patterns = run.pc.disk.patterns;
    seen.released_blocks = run.pc.process.released_blocks;
    return seen;
}

::testing::AssertionResult same_bytes(const std::vector<std::uint8_t>& seen,
                                      const std::vector<std::uint8_t>& reference) {
    if (seen == reference) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < seen.size() && at < reference.size() && seen[at] == reference[at]) ++at;
    auto failure = ::testing::AssertionFailure();
    failure << seen.size() << " bytes against " << reference.size() << ", first different at " << at;
    if (at < seen.size() && at < reference.size()) failure << ": " << hex2(seen[at]) << " for " << hex2(reference[at]);
    return failure;
}

void expect_same_machine(const MachineSeen& seen, const MachineSeen& reference) {
    EXPECT_EQ(seen.console, reference.console) << "the console";
    EXPECT_TRUE(same_bytes(seen.card, reference.card)) << "the card";
    EXPECT_EQ(seen.card_complete, reference.card_complete) << "whether the card is complete";
    EXPECT_TRUE(same_bytes(seen.wire, reference.wire)) << "the wire";
    EXPECT_EQ(seen.device_violations, reference.device_violations) << "what the card writer found wrong";
    EXPECT_EQ(seen.ports, reference.ports) << "every port's registers and accesses";
    EXPECT_EQ(seen.break_key, reference.break_key) << "the break key";
    EXPECT_EQ(seen.files, reference.files) << "what the files were asked";
    EXPECT_EQ(seen.patterns, reference.patterns) << "what the listings were asked";
    EXPECT_EQ(seen.released_blocks, reference.released_blocks) << "the memory blocks released";
}

}  // namespace talverin::testing
