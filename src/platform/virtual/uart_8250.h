#pragma once
// An 8250 UART at register level. No FIFO and no interrupts: the program
// polls, and IER is only stored.

#include <cstdint>
#include <deque>

#include "device/cable.h"
#include "platform/virtual/port_bus.h"

namespace talverin {

class Uart8250 final : public PortRegisters, public SerialLines, public Clocked {
public:
    // Port reads for which a written byte keeps THRE clear, and between two
    // bytes arriving from the line.
    static constexpr unsigned TX_CHAR_READS = 3;
    static constexpr unsigned RX_CHAR_READS = 3;

    static constexpr std::uint16_t RBR_THR = 0, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;
    static constexpr std::uint16_t SPAN = 8;
    static constexpr std::uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40;
    static constexpr std::uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_CTS = 0x10, MSR_DSR = 0x20;
    static constexpr std::uint8_t LCR_DLAB = 0x80;

    void connect(SerialListener& far_end) { far_end_ = &far_end; }

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    void tick() override;

    void drive_modem_status(bool cts, bool dsr) override;
    void send_to_pc(std::uint8_t byte) override;

    std::uint8_t ier() const { return ier_; }
    std::uint8_t lcr() const { return lcr_; }
    std::uint8_t mcr() const { return mcr_; }
    std::uint8_t dll() const { return dll_; }
    std::uint8_t dlm() const { return dlm_; }
    // Bytes on the line not yet in the receive register.

private:
    SerialListener* far_end_ = nullptr;
    std::uint8_t rbr_ = 0;
    std::uint8_t ier_ = 0x00;
    std::uint8_t lcr_ = 0x03;
    std::uint8_t mcr_ = 0x03;
    std::uint8_t lsr_ = LSR_THRE | LSR_TEMT;
    std::uint8_t msr_ = 0x00;
    std::uint8_t scr_ = 0x00;
    std::uint8_t dll_ = 0x0C;  // 9600 baud
    std::uint8_t dlm_ = 0x00;
    unsigned tx_reads_left_ = 0;
    unsigned rx_reads_left_ = 0;
    std::deque<std::uint8_t> line_;
};

}  // namespace talverin
