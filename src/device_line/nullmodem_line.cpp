#include "device_line/nullmodem_line.h"

#include <sys/ioctl.h>

#include <algorithm>

namespace talverin {

NullmodemLine::NullmodemLine(std::unique_ptr<SocketLine> socket, int stop_fd)
    : socket_(std::move(socket)), stop_fd_(stop_fd) {
    send_pair(false, false);
}

void NullmodemLine::send_pair(bool rts, bool dtr) {
    shown_rts_ = rts;
    shown_dtr_ = dtr;
    if (lost_) return;
    // One send, whole: the device answers a byte or two at a time, so the
    // socket's buffer never has too little room left for a pair.
    const std::array<std::uint8_t, 2> pair = NullmodemCodec::line_pair(rts, dtr);
    if (write_all(fd(), pair.data(), pair.size(), stop_fd_) == WriteResult::LOST) lost_ = true;
}

std::optional<int> NullmodemLine::pc_lines() {
    // As a null-modem cable crosses them: the PC's DTR is the device's DSR
    // and DCD, its RTS the device's CTS.
    dtr_told_ = settings().dtr;
    rts_told_ = settings().rts;
    int lines = 0;
    if (settings().dtr) lines |= TIOCM_DSR | TIOCM_CAR;
    if (settings().rts) lines |= TIOCM_CTS;
    return lines;
}

void NullmodemLine::show(bool rts, bool dtr) {
    if (rts != shown_rts_ || dtr != shown_dtr_) send_pair(rts, dtr);
}

InputRead NullmodemLine::read_data(std::uint8_t* dest, std::size_t room) {
    if (lost_ || codec_.fault()) return {InputResult::LOST, 0};
    if (next_ == held_size_) {
        const InputRead got = read_waiting(fd(), held_.data(), held_.size());
        if (got.result != InputResult::GOT_BYTES) return got;
        held_size_ = got.count;
        next_ = 0;
    }
    // No more raw bytes than there is room for data: each gives one at most.
    const std::size_t take = std::min(room, held_size_ - next_);
    const unsigned breaks = settings().break_on;
    data_.clear();
    next_ += codec_.feed(held_.data() + next_, take, data_);
    if (codec_.fault()) return {InputResult::LOST, 0};
    if (settings().break_on != breaks && on_break_) on_break_(settings().break_on);
    std::copy(data_.begin(), data_.end(), dest);
    return {InputResult::GOT_BYTES, data_.size()};
}

WriteResult NullmodemLine::write_data(std::uint8_t byte, int stop_fd) {
    if (lost_) return WriteResult::LOST;
    std::array<std::uint8_t, 2> out{};
    const std::size_t count = NullmodemCodec::put_data(byte, out);
    const WriteResult wrote = write_all(fd(), out.data(), count, stop_fd);
    if (wrote == WriteResult::LOST) lost_ = true;
    return wrote;
}

}  // namespace talverin
