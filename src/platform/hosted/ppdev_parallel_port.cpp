#include "platform/hosted/ppdev_parallel_port.h"

namespace talverin {
namespace {

constexpr std::uint8_t UNDECODED = 0xFF;

}  // namespace

PpdevParallelPort::PpdevParallelPort(std::unique_ptr<ParallelChannel> channel, std::string name, std::ostream& notes,
                                     IdleReads::NowFunction now)
    : channel_(std::move(channel)),
      name_(std::move(name)),
      notes_(notes),
      status_reads_(IdleReads::Shape::GROWING, now) {
    // The direction cannot be read back, so it is set to match the image.
    channel_->set_data_reverse(false);
    control_ = static_cast<std::uint8_t>(channel_->read_control_lines() & CONTROL_LINES);
    last_status_ = channel_->read_status();
}

std::uint8_t PpdevParallelPort::read(std::uint16_t offset) {
    switch (offset) {
    case DATA: {
        const std::uint8_t data = channel_->read_data();
        note_if_lost();
        return data;
    }
    case STATUS:
        return read_status();
    case CONTROL:
        return control_;
    default:
        return UNDECODED;  // the ECP and EPP registers are not reached
    }
}

void PpdevParallelPort::write(std::uint16_t offset, std::uint8_t value) {
    status_reads_.restart();
    switch (offset) {
    case DATA:
        channel_->write_data(value);
        break;
    case CONTROL:
        write_control(value);
        break;
    default:
        break;
    }
    note_if_lost();
}

std::uint8_t PpdevParallelPort::read_status() {
    if (lost_) {
        channel_->pause(LOST_REST);
        IdleReads::count_rest();
    } else {
        const IdleReads::Verdict verdict = status_reads_.next();
        if (verdict.next == IdleReads::Next::KEEP) return last_status_;
        if (verdict.next == IdleReads::Next::REST_THEN_ASK) channel_->pause(verdict.rest);
    }
    const std::uint8_t status = channel_->read_status();
    status_reads_.asked();
    note_if_lost();
    if (status != last_status_) status_reads_.restart();
    last_status_ = status;
    return status;
}

void PpdevParallelPort::note_if_lost() {
    if (lost_ || !channel_->lost()) return;
    lost_ = true;
    notes_ << "talverin: " << name_ << ": the device is gone\n" << std::flush;
    tell_gone();
}

void PpdevParallelPort::write_control(std::uint8_t value) {
    const bool was_reverse = (control_ & CONTROL_DIRECTION) != 0;
    const bool reverse = (value & CONTROL_DIRECTION) != 0;
    const std::uint8_t lines = static_cast<std::uint8_t>(value & CONTROL_LINES);
    control_ = value;
    // One register write is two ioctls here. The direction goes first, so
    // a STROBE change finds the data lines as the write leaves them, as on
    // the PC: driven for a byte, already released when the port is left
    // quiet. Released after it, the last byte would still stand on the
    // lines at that change, and the device would take it once more.
    if (was_reverse != reverse) channel_->set_data_reverse(reverse);
    channel_->write_control_lines(lines);
}

}  // namespace talverin
