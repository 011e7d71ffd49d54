#pragma once
// An 8250 UART at register level. No FIFO and no interrupts: the program
// polls, and IER is only stored.

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/cable.h"
#include "device/card_writer.h"
#include "device/step_clock.h"
#include "platform/virtual/port_bus.h"

namespace talverin {

class Uart8250 final : public PortRegisters, public SerialLines, public Clocked {
public:
    // Port reads for which a written byte keeps THRE clear, and between two
    // bytes arriving from the line.
    static constexpr unsigned TX_CHAR_READS = 3;
    static constexpr unsigned RX_CHAR_READS = 3;
    // Bytes the far end may have on the line at once. Answering byte by
    // byte it has at most one answer and its strays there; what a far end
    // sends beyond this is lost, and counted.
    static constexpr std::size_t LINE_CAPACITY = 256;
    static_assert((LINE_CAPACITY & (LINE_CAPACITY - 1)) == 0, "a ring indexed by masking");

    static constexpr std::uint16_t RBR_THR = 0, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;
    static constexpr std::uint16_t SPAN = 8;
    static constexpr std::uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40;
    static constexpr std::uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_CTS = 0x10, MSR_DSR = 0x20;
    static constexpr std::uint8_t MSR_DELTAS = 0x0F;  // cleared by a read
    static constexpr std::uint8_t LCR_DLAB = 0x80;

    void connect(SerialListener& far_end) {
        far_end_ = &far_end;
        device_ = nullptr;
    }
    // The card writer is called through its own type: a direct call.
    void connect(CardWriter& device) {
        device_ = &device;
        far_end_ = nullptr;
    }

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    DirectRegister direct_register(std::uint16_t offset) override;
    DirectWrite direct_write(std::uint16_t offset) override;
    std::uint64_t next_due() const override;
    std::uint64_t run_due() override;

    // Lets the bus set THRE and land a byte sent with send_to_pc_at().
    void edit_on(VirtualPortBus& bus) {
        bus_ = &bus;
        tx_edit_ = bus.add_edit(RegisterEdit{&lsr_, 0, 0, nullptr});
        rx_edit_ = bus.add_edit(RegisterEdit{&lsr_, LSR_DR, LSR_OE, &rbr_});
    }

    void drive_modem_status(bool cts, bool dsr) override;
    void send_to_pc(std::uint8_t byte) override;
    bool send_to_pc_at(std::uint8_t byte, std::uint64_t step) override;

    std::uint8_t ier() const { return ier_; }
    std::uint8_t lcr() const { return lcr_; }
    std::uint8_t mcr() const { return mcr_; }
    std::uint8_t dll() const { return dll_; }
    std::uint8_t dlm() const { return dlm_; }
    // Bytes the far end sent while the line was full.
    std::uint64_t bytes_lost_on_line() const { return bytes_lost_; }

private:
    // Offset 0: the THR, or the divisor latch's low byte while DLAB is set.
    static void write_thr(PortRegisters& chip, std::uint8_t value);
    void land(std::uint8_t byte);
    // A byte the bus lands has not landed yet.
    bool landing_by_bus() const { return rx_by_bus_ && now() < rx_by_bus_at_; }

    SerialListener* far_end_ = nullptr;
    CardWriter* device_ = nullptr;
    std::uint8_t rbr_ = 0;
    std::uint8_t ier_ = 0x00;
    std::uint8_t lcr_ = 0x03;
    std::uint8_t mcr_ = 0x03;
    std::uint8_t lsr_ = LSR_THRE | LSR_TEMT;
    std::uint8_t msr_ = 0x00;
    std::uint8_t scr_ = 0x00;
    std::uint8_t dll_ = 0x0C;  // 9600 baud
    std::uint8_t dlm_ = 0x00;
    // In its own time; NEVER: nothing shifting out, nothing on the line.
    std::uint64_t tx_done_at_ = StepClock::NEVER;
    std::uint64_t rx_lands_at_ = StepClock::NEVER;
    // Bytes on the line not yet in the receive register, oldest first.
    std::array<std::uint8_t, LINE_CAPACITY> line_{};
    std::size_t line_head_ = 0;
    std::size_t line_count_ = 0;
    std::uint64_t bytes_lost_ = 0;
    // What the bus does for it, and when (in its own time): tx_done_at_
    // then is the bus's, and the byte landing then is outside line_.
    VirtualPortBus* bus_ = nullptr;
    std::size_t tx_edit_ = 0;
    std::size_t rx_edit_ = 0;
    bool tx_by_bus_ = false;
    bool rx_by_bus_ = false;
    std::uint64_t rx_by_bus_at_ = 0;
    std::uint8_t rx_by_bus_byte_ = 0;
};

}  // namespace talverin
