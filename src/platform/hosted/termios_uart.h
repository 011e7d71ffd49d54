#pragma once
// An 8250 UART's registers mapped onto a tty: THR writes, RBR reads, LSR
// reports input waiting (DR), room for the next byte (THRE) and output
// drained (TEMT), MCR drives DTR and RTS, MSR shows CTS, DSR, RI and DCD,
// and LCR with the divisor latch set the line's format and speed. IER,
// SCR, OUT1, OUT2 and loopback have no counterpart on a tty and are kept
// only in the register image.

#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "platform/hosted/hosted_registers.h"
#include "platform/hosted/idle_reads.h"
#include "platform/hosted/serial_channel.h"

namespace talverin {

class TermiosUart final : public HostedRegisters {
public:
    static constexpr std::uint16_t RBR_THR = 0, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;
    static constexpr std::uint8_t LCR_DLAB = 0x80;
    static constexpr std::uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_WRITABLE = 0x1F;
    static constexpr std::uint8_t LSR_DR = 0x01, LSR_THRE = 0x20, LSR_TEMT = 0x40;
    static constexpr std::uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08;
    static constexpr std::uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;

    // The image starts from the tty as found: its format and speed, and its
    // DTR and RTS where the tty has modem lines. A lost device is named
    // once on `notes`.
    TermiosUart(std::unique_ptr<SerialChannel> channel, std::string name, std::ostream& notes);

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

private:
    bool dlab() const { return (lcr_ & LCR_DLAB) != 0; }
    std::uint16_t divisor() const { return static_cast<std::uint16_t>(dll_ | dlm_ << 8); }
    std::uint8_t receive_byte();
    std::uint8_t line_status();
    std::uint8_t transmitter_status();
    void confirm_output();
    void ask_for_input(const IdleReads::Verdict& verdict);
    void ask_for_output();
    std::uint8_t modem_status();
    void fill_receive_fifo();
    void take_input(const std::array<std::uint8_t, 16>& chunk, const InputRead& got);
    void transmit(std::uint8_t byte);
    void drive_modem_control(std::uint8_t mcr);
    void apply_line_settings();
    void note_lost();

    std::unique_ptr<SerialChannel> channel_;
    std::string name_;
    std::ostream& notes_;
    bool lost_ = false;  // and named
    std::uint32_t breaks_seen_ = 0;
    // LSR reads waiting for input, and MSR reads waiting for a line.
    IdleReads input_reads_{IdleReads::Shape::WAIT_FIRST};
    IdleReads line_reads_{IdleReads::Shape::SLICES_AFTER};
    // LSR reads waiting for the output to leave while input waits unread:
    // nothing wakes a wait when it has, as for a parallel port's status.
    IdleReads output_reads_{IdleReads::Shape::GROWING};
    // A byte was written that the tty has not been seen to send yet; and
    // one that the tty has not said has left, though an answer came.
    bool output_pending_ = false;
    bool output_unconfirmed_ = false;
    // LSR reads in a row that found input waiting and no RBR read between
    // them: the link layer reads the byte at once unless it waits for the
    // transmitter, and only then is the tty asked of its output.
    unsigned looks_past_input_ = 0;
    // MCR has been written once: until then the lines are as found.
    bool lines_driven_ = false;

    termios applied_{};
    std::uint8_t rbr_ = 0;
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t scr_ = 0;
    std::uint8_t dll_ = 0;
    std::uint8_t dlm_ = 0;
    std::uint8_t msr_lines_ = 0;

    // Bytes taken from the tty ahead of the RBR reads, as a 16550 would.
    std::array<std::uint8_t, 16> fifo_{};
    std::size_t fifo_head_ = 0;
    std::size_t fifo_count_ = 0;
};

}  // namespace talverin
