#include "platform/virtual/uart_8250.h"

namespace talverin {

std::uint8_t Uart8250::read(std::uint16_t offset) {
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset) {
    case RBR_THR:
        if (dlab) return dll_;
        lsr_ = static_cast<std::uint8_t>(lsr_ & ~LSR_DR);
        return rbr_;
    case IER:
        return dlab ? dlm_ : ier_;
    case IIR:
        return 0x01;  // no interrupt pending
    case LCR:
        return lcr_;
    case MCR:
        return mcr_;
    case LSR: {
        const std::uint8_t value = lsr_;
        lsr_ = static_cast<std::uint8_t>(lsr_ & ~LSR_OE);
        return value;
    }
    case MSR: {
        // Loopback (MCR bit 4) is not modelled: the inputs are the cable's.
        const std::uint8_t value = msr_;
        msr_ = static_cast<std::uint8_t>(msr_ & 0xF0);
        return value;
    }
    case SCR:
        return scr_;
    default:
        return 0xFF;
    }
}

void Uart8250::write(std::uint16_t offset, std::uint8_t value) {
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset) {
    case RBR_THR:
        if (dlab) {
            dll_ = value;
            return;
        }
        // The byte goes on the line at once, so the far end has it even if
        // the PC reads nothing more; THRE stays clear while it shifts out.
        lsr_ = static_cast<std::uint8_t>(lsr_ & ~(LSR_THRE | LSR_TEMT));
        tx_reads_left_ = TX_CHAR_READS;
        if (far_end_ != nullptr) {
            far_end_->byte_from_pc(value, SerialFormat{static_cast<std::uint16_t>(dll_ | dlm_ << 8),
                                                       static_cast<std::uint8_t>(lcr_ & 0x3F)});
        }
        return;
    case IER:
        if (dlab) {
            dlm_ = value;
        } else {
            ier_ = static_cast<std::uint8_t>(value & 0x0F);
        }
        return;
    case LCR:
        lcr_ = value;
        return;
    case MCR:
        mcr_ = static_cast<std::uint8_t>(value & 0x1F);
        if (far_end_ != nullptr) far_end_->modem_control_written(mcr_);
        return;
    case SCR:
        scr_ = value;
        return;
    default:
        return;  // IIR, LSR and MSR take no writes here
    }
}

void Uart8250::tick() {
    if (tx_reads_left_ != 0 && --tx_reads_left_ == 0) lsr_ |= LSR_THRE | LSR_TEMT;
    if (!line_.empty() && --rx_reads_left_ == 0) {
        if ((lsr_ & LSR_DR) != 0) lsr_ |= LSR_OE;  // the unread byte is lost
        rbr_ = line_.front();
        line_.pop_front();
        lsr_ |= LSR_DR;
        rx_reads_left_ = RX_CHAR_READS;
    }
}

void Uart8250::drive_modem_status(bool cts, bool dsr) {
    const std::uint8_t inputs = static_cast<std::uint8_t>((cts ? MSR_CTS : 0) | (dsr ? MSR_DSR : 0));
    const std::uint8_t changed = static_cast<std::uint8_t>((msr_ ^ inputs) & (MSR_CTS | MSR_DSR));
    const std::uint8_t deltas = static_cast<std::uint8_t>((msr_ & (MSR_DCTS | MSR_DDSR)) |
                                                          ((changed & MSR_CTS) != 0 ? MSR_DCTS : 0) |
                                                          ((changed & MSR_DSR) != 0 ? MSR_DDSR : 0));
    msr_ = static_cast<std::uint8_t>(inputs | deltas);
}

void Uart8250::send_to_pc(std::uint8_t byte) {
    if (line_.empty()) rx_reads_left_ = RX_CHAR_READS;
    line_.push_back(byte);
}

}  // namespace talverin
