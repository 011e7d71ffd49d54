#include "platform/hosted/termios_uart.h"

#include "platform/hosted/hosted_ctrl_break.h"
#include "platform/hosted/line_settings.h"

namespace talverin {
namespace {

constexpr std::uint8_t IIR_NO_INTERRUPT = 0x01;
constexpr std::uint8_t IER_WRITABLE = 0x0F;
constexpr std::uint8_t UNDECODED = 0xFF;
// An LSR read that finds input waiting is most often followed by the RBR
// read that takes it: the tty is asked of its output only once the link
// layer is seen to wait past waiting input, for the transmitter.
constexpr unsigned LOOKS_BEFORE_ASKING_OUTPUT = 1;

std::uint8_t msr_lines_of(int lines) {
    std::uint8_t msr = 0;
    if ((lines & TIOCM_CTS) != 0) msr |= TermiosUart::MSR_CTS;
    if ((lines & TIOCM_DSR) != 0) msr |= TermiosUart::MSR_DSR;
    if ((lines & TIOCM_RNG) != 0) msr |= TermiosUart::MSR_RI;
    if ((lines & TIOCM_CAR) != 0) msr |= TermiosUart::MSR_DCD;
    return msr;
}

bool same_line(const termios& a, const termios& b) {
    return a.c_cflag == b.c_cflag && cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b);
}

}  // namespace

TermiosUart::TermiosUart(std::unique_ptr<SerialChannel> channel, std::string name, std::ostream& notes)
    : channel_(std::move(channel)), name_(std::move(name)), notes_(notes), breaks_seen_(break_signals_received()) {
    applied_ = channel_->line_settings();
    lcr_ = line_format_of(applied_);
    const std::uint16_t found_divisor = divisor_of_speed(cfgetospeed(&applied_));
    dll_ = static_cast<std::uint8_t>(found_divisor & 0xFF);
    dlm_ = static_cast<std::uint8_t>(found_divisor >> 8);
    if (const auto lines = channel_->modem_lines()) {
        if ((*lines & TIOCM_DTR) != 0) mcr_ |= MCR_DTR;
        if ((*lines & TIOCM_RTS) != 0) mcr_ |= MCR_RTS;
        msr_lines_ = msr_lines_of(*lines);
    }
}

std::uint8_t TermiosUart::read(std::uint16_t offset) {
    switch (offset) {
    case RBR_THR:
        return dlab() ? dll_ : receive_byte();
    case IER:
        return dlab() ? dlm_ : ier_;
    case IIR:
        return IIR_NO_INTERRUPT;
    case LCR:
        return lcr_;
    case MCR:
        return mcr_;
    case LSR:
        return line_status();
    case MSR:
        return modem_status();
    case SCR:
        return scr_;
    default:
        return UNDECODED;
    }
}

void TermiosUart::write(std::uint16_t offset, std::uint8_t value) {
    switch (offset) {
    case RBR_THR:
        if (dlab()) {
            dll_ = value;
            apply_line_settings();
        } else {
            transmit(value);
        }
        return;
    case IER:
        if (dlab()) {
            dlm_ = value;
            apply_line_settings();
        } else {
            ier_ = static_cast<std::uint8_t>(value & IER_WRITABLE);
        }
        return;
    case LCR:
        lcr_ = value;
        apply_line_settings();
        return;
    case MCR:
        drive_modem_control(value);
        return;
    case SCR:
        scr_ = value;
        return;
    default:
        return;  // FCR, LSR and MSR take nothing here
    }
}

std::uint8_t TermiosUart::receive_byte() {
    if (fifo_count_ == 0) fill_receive_fifo();
    // With nothing received the register still holds the last byte.
    if (fifo_count_ != 0) {
        looks_past_input_ = 0;
        rbr_ = fifo_[fifo_head_];
        fifo_head_ = (fifo_head_ + 1) % fifo_.size();
        --fifo_count_;
        // The link layer now wants the transmitter, whose state is known, or
        // the next byte: the next LSR read is answered without the tty, and
        // the one after waits, which ends at once if more has come.
        input_reads_.keep_next(1);
        // Only a device that answers ahead leaves ours unseen by now.
        if (fifo_count_ == 0 && output_pending_) confirm_output();
    }
    return rbr_;
}

std::uint8_t TermiosUart::transmitter_status() {
    // The output queue, once found empty, stays empty until the next
    // write. It is asked of the tty only after a wait that input did not
    // end: an answer that comes shows that ours has gone far enough for
    // the next byte (THRE), but only the tty itself can say that all of it
    // has left (TEMT), as the end of a card needs.
    if (output_pending_) return 0;
    return output_unconfirmed_ ? LSR_THRE : static_cast<std::uint8_t>(LSR_THRE | LSR_TEMT);
}

void TermiosUart::confirm_output() {
    if (!channel_->output_drained()) return;
    output_pending_ = false;
    if (channel_->output_settled()) output_unconfirmed_ = false;
}

void TermiosUart::ask_for_input(const IdleReads::Verdict& verdict) {
    std::array<std::uint8_t, 16> chunk{};
    const std::size_t room = fifo_.size() - fifo_count_;
    const bool waits = verdict.next == IdleReads::Next::REST_THEN_ASK;
    take_input(chunk, waits ? channel_->wait_then_read(chunk.data(), room, verdict.rest)
                            : channel_->read_input(chunk.data(), room));
    if (waits && fifo_count_ == 0 && (output_pending_ || output_unconfirmed_)) confirm_output();
    input_reads_.asked();
}

void TermiosUart::ask_for_output() {
    // Input waits unread, so no wait for it would end, while ours is not
    // known to have left: the tty is asked at once, then at rests that grow
    // with the time waited.
    const IdleReads::Verdict verdict = output_reads_.next();
    if (verdict.next == IdleReads::Next::KEEP) return;
    if (verdict.next == IdleReads::Next::REST_THEN_ASK) channel_->rest(verdict.rest);
    output_reads_.asked();
    confirm_output();
}

std::uint8_t TermiosUart::line_status() {
    // The link layer looks at its break flag only when DR reads clear. On a
    // line whose answers come quickly it would never read clear, so the
    // first look after a break signal shows no input.
    const std::uint32_t breaks = break_signals_received();
    if (breaks != breaks_seen_) {
        breaks_seen_ = breaks;
        return transmitter_status();
    }
    if (fifo_count_ == 0) {
        const IdleReads::Verdict verdict = input_reads_.next();
        if (verdict.next != IdleReads::Next::KEEP) ask_for_input(verdict);
    } else if ((output_pending_ || output_unconfirmed_) && ++looks_past_input_ > LOOKS_BEFORE_ASKING_OUTPUT) {
        ask_for_output();
    }
    return static_cast<std::uint8_t>((fifo_count_ != 0 ? LSR_DR : 0) | transmitter_status());
}

std::uint8_t TermiosUart::modem_status() {
    const IdleReads::Verdict verdict = line_reads_.next();
    if (verdict.next == IdleReads::Next::KEEP) return msr_lines_;
    // The lines are not waited on: a tty wakes no poll when they change.
    if (verdict.next == IdleReads::Next::REST_THEN_ASK) channel_->rest(verdict.rest);
    line_reads_.asked();
    const auto lines = channel_->modem_lines();
    // A wait on the lines alone, as the forced opening does, must still
    // hear of a port that has gone.
    if (!lines && channel_->gone()) note_lost();
    // A tty without modem lines shows them all inactive, as a port with no
    // cable does.
    const std::uint8_t now = lines ? msr_lines_of(*lines) : 0;
    const std::uint8_t changed = static_cast<std::uint8_t>(now ^ msr_lines_);
    std::uint8_t deltas = 0;
    if ((changed & MSR_CTS) != 0) deltas |= MSR_DCTS;
    if ((changed & MSR_DSR) != 0) deltas |= MSR_DDSR;
    if ((changed & MSR_RI) != 0 && (now & MSR_RI) == 0) deltas |= MSR_TERI;
    if ((changed & MSR_DCD) != 0) deltas |= MSR_DDCD;
    msr_lines_ = now;
    if (changed != 0) line_reads_.restart();
    return static_cast<std::uint8_t>(now | deltas);
}

void TermiosUart::fill_receive_fifo() {
    std::array<std::uint8_t, 16> chunk{};
    take_input(chunk, channel_->read_input(chunk.data(), fifo_.size() - fifo_count_));
}

void TermiosUart::take_input(const std::array<std::uint8_t, 16>& chunk, const InputRead& got) {
    if (got.result == InputResult::LOST) note_lost();
    if (got.result != InputResult::GOT_BYTES) return;
    for (std::size_t i = 0; i < got.count; ++i) {
        fifo_[(fifo_head_ + fifo_count_) % fifo_.size()] = chunk[i];
        ++fifo_count_;
    }
    // What comes after a byte of ours is the far end's answer to it: ours
    // has left the line.
    output_pending_ = false;
}

void TermiosUart::transmit(std::uint8_t byte) {
    if (!channel_->write_byte(byte)) note_lost();
    output_pending_ = true;
    output_unconfirmed_ = true;
    input_reads_.restart();
    output_reads_.restart();
}

void TermiosUart::drive_modem_control(std::uint8_t mcr) {
    const auto written = static_cast<std::uint8_t>(mcr & MCR_WRITABLE);
    // Waits write the same value again and again; the lines stay as they are.
    if (written == mcr_ && lines_driven_) return;
    lines_driven_ = true;
    mcr_ = written;
    // The device answers a change of our lines with its own.
    line_reads_.restart();
    int raise = 0;
    int drop = 0;
    ((mcr_ & MCR_DTR) != 0 ? raise : drop) |= TIOCM_DTR;
    ((mcr_ & MCR_RTS) != 0 ? raise : drop) |= TIOCM_RTS;
    channel_->change_modem_lines(raise, drop);
}

void TermiosUart::apply_line_settings() {
    termios wanted = applied_;
    set_line_format(wanted, lcr_);
    if (const auto speed = speed_of_divisor(divisor())) {
        cfsetospeed(&wanted, *speed);
        cfsetispeed(&wanted, *speed);
    }
    if (same_line(wanted, applied_)) return;
    channel_->apply_line_settings(wanted);
    applied_ = wanted;
}

void TermiosUart::note_lost() {
    if (lost_) return;
    lost_ = true;
    const auto reason = channel_->lost_reason();
    notes_ << "talverin: " << name_ << ": " << (reason ? *reason + "; " : std::string()) << "the device is gone\n"
           << std::flush;
    tell_gone();
}

}  // namespace talverin
