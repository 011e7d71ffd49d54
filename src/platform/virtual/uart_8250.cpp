#include "platform/virtual/uart_8250.h"

#include <algorithm>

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
        msr_ = static_cast<std::uint8_t>(msr_ & ~MSR_DELTAS);
        return value;
    }
    case SCR:
        return scr_;
    default:
        return 0xFF;
    }
}

DirectRegister Uart8250::direct_register(std::uint16_t offset) {
    // As read() has them.
    switch (offset) {
    case LCR:
        return {&lcr_, 0};
    case MCR:
        return {&mcr_, 0};
    case LSR:
        return {&lsr_, LSR_OE};
    case MSR:
        return {&msr_, MSR_DELTAS};
    case SCR:
        return {&scr_, 0};
    default:
        return {};  // the divisor latch shares offsets 0 and 1
    }
}

DirectWrite Uart8250::direct_write(std::uint16_t offset) {
    return offset == RBR_THR ? &write_thr : nullptr;
}

void Uart8250::write_thr(PortRegisters& chip, std::uint8_t value) {
    Uart8250& uart = static_cast<Uart8250&>(chip);
    if ((uart.lcr_ & LCR_DLAB) != 0) {
        uart.dll_ = value;
        return;
    }
    // The byte goes on the line at once, so the far end has it even if
    // the PC reads nothing more; THRE stays clear while it shifts out.
    uart.lsr_ = static_cast<std::uint8_t>(uart.lsr_ & ~(LSR_THRE | LSR_TEMT));
    uart.tx_done_at_ = uart.now() + TX_CHAR_READS;
    // A byte written while one shifts out puts THRE off until it is done.
    if (uart.tx_by_bus_) uart.bus_->cancel_edit(uart.tx_edit_);
    uart.tx_by_bus_ = uart.bus_ != nullptr && !uart.hand_ticked();
    if (uart.tx_by_bus_) {
        uart.bus_->edit_at(uart.tx_edit_, uart.clock_step(uart.tx_done_at_), 0, LSR_THRE | LSR_TEMT);
    } else {
        uart.due_at(uart.tx_done_at_);
    }
    const SerialFormat format{static_cast<std::uint16_t>(uart.dll_ | uart.dlm_ << 8),
                              static_cast<std::uint8_t>(uart.lcr_ & 0x3F)};
    if (uart.device_ != nullptr) return uart.device_->byte_from_pc(value, format);
    if (uart.far_end_ != nullptr) uart.far_end_->byte_from_pc(value, format);
}

void Uart8250::write(std::uint16_t offset, std::uint8_t value) {
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset) {
    case RBR_THR:
        // The bus calls the direct write; this is for anyone else.
        return write_thr(*this, value);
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
        if (device_ != nullptr) {
            device_->modem_control_written(mcr_);
        } else if (far_end_ != nullptr) {
            far_end_->modem_control_written(mcr_);
        }
        return;
    case SCR:
        scr_ = value;
        return;
    default:
        return;  // IIR, LSR and MSR take no writes here
    }
}

std::uint64_t Uart8250::next_due() const {
    return clock_step(std::min(tx_by_bus_ ? StepClock::NEVER : tx_done_at_, rx_lands_at_));
}

void Uart8250::land(std::uint8_t byte) {
    if ((lsr_ & LSR_DR) != 0) lsr_ |= LSR_OE;  // the unread byte is lost
    rbr_ = byte;
    lsr_ |= LSR_DR;
}

std::uint64_t Uart8250::run_due() {
    const std::uint64_t time = now();
    // What the bus was to do is done here instead when ticks by hand bring
    // it due before the bus's clock does; made already, it is not made twice.
    if (tx_done_at_ <= time) {
        if (!tx_by_bus_ || bus_->cancel_edit(tx_edit_)) lsr_ |= LSR_THRE | LSR_TEMT;
        tx_done_at_ = StepClock::NEVER;
        tx_by_bus_ = false;
    }
    if (rx_by_bus_ && rx_by_bus_at_ <= time) {
        if (bus_->cancel_edit(rx_edit_)) land(rx_by_bus_byte_);
        rx_by_bus_ = false;
    }
    if (rx_lands_at_ <= time) {
        land(line_[line_head_]);
        line_head_ = (line_head_ + 1) & (LINE_CAPACITY - 1);
        --line_count_;
        rx_lands_at_ = line_count_ != 0 ? time + RX_CHAR_READS : StepClock::NEVER;
    }
    return next_due();
}

void Uart8250::drive_modem_status(bool cts, bool dsr) {
    const std::uint8_t inputs = static_cast<std::uint8_t>((cts ? MSR_CTS : 0) | (dsr ? MSR_DSR : 0));
    const std::uint8_t changed = static_cast<std::uint8_t>((msr_ ^ inputs) & (MSR_CTS | MSR_DSR));
    const std::uint8_t deltas = static_cast<std::uint8_t>((msr_ & (MSR_DCTS | MSR_DDSR)) |
                                                          ((changed & MSR_CTS) != 0 ? MSR_DCTS : 0) |
                                                          ((changed & MSR_DSR) != 0 ? MSR_DDSR : 0));
    msr_ = static_cast<std::uint8_t>(inputs | deltas);
}

bool Uart8250::send_to_pc_at(std::uint8_t byte, std::uint64_t step) {
    if (bus_ == nullptr || hand_ticked() || line_count_ != 0 || landing_by_bus()) return false;
    rx_by_bus_ = true;
    rx_by_bus_at_ = step + RX_CHAR_READS;
    rx_by_bus_byte_ = byte;
    bus_->edit_at(rx_edit_, rx_by_bus_at_, 0, LSR_DR, byte);
    return true;
}

void Uart8250::send_to_pc(std::uint8_t byte) {
    const bool landing = landing_by_bus();
    if (line_count_ + (landing ? 1 : 0) == LINE_CAPACITY) {
        ++bytes_lost_;
        return;
    }
    if (line_count_ == 0) {
        // Behind the byte the bus lands, if one is on the way.
        rx_lands_at_ = (landing ? rx_by_bus_at_ : now()) + RX_CHAR_READS;
        due_at(rx_lands_at_);
    }
    line_[(line_head_ + line_count_) & (LINE_CAPACITY - 1)] = byte;
    ++line_count_;
}

}  // namespace talverin
