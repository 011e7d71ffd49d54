#include "device_line/rfc2217_line.h"

#include <poll.h>
#include <time.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talverin {

Rfc2217Line::Rfc2217Line(std::unique_ptr<SocketLine> socket, int stop_fd)
    : socket_(std::move(socket)), stop_fd_(stop_fd) {
    reply_ = server_.greeting();
    send_reply();
}

void Rfc2217Line::send_reply() {
    if (reply_.empty()) return;
    // A stop drops the unsent answers without marking the line lost.
    if (!lost_ && write_all(fd(), reply_.data(), reply_.size(), stop_fd_) == WriteResult::LOST) lost_ = true;
    reply_.clear();
}

std::optional<int> Rfc2217Line::pc_lines() {
    // As a null-modem cable crosses them: the client's DTR is the device's
    // DSR and DCD, its RTS the device's CTS.
    dtr_told_ = server_.settings().dtr;
    rts_told_ = server_.settings().rts;
    int lines = 0;
    if (server_.settings().dtr) lines |= TIOCM_DSR | TIOCM_CAR;
    if (server_.settings().rts) lines |= TIOCM_CTS;
    return lines;
}

void Rfc2217Line::show(bool rts, bool dtr) {
    server_.show(rts, dtr, reply_);
    send_reply();
}

InputRead Rfc2217Line::read_data(std::uint8_t* dest, std::size_t room) {
    if (lost_ || server_.fault()) return {InputResult::LOST, 0};
    // New bytes are read only once the held ones are used up, so nothing is overwritten or taken
    // out of order.
    if (next_ == held_size_) {
        const InputRead got = read_waiting(fd(), held_.data(), held_.size());
        if (got.result != InputResult::GOT_BYTES) return got;
        held_size_ = got.count;
        next_ = 0;
    }
    // No more raw bytes than there is room for data: each gives one at most.
    const std::size_t take = std::min(room, held_size_ - next_);
    data_.clear();
    next_ += server_.feed(held_.data() + next_, take, data_, reply_);
    send_reply();
    if (lost_ || server_.fault()) return {InputResult::LOST, 0};
    std::copy(data_.begin(), data_.end(), dest);
    // The count can be 0 when the bytes were all Telnet commands; that is not the end of the
    // connection.
    return {InputResult::GOT_BYTES, data_.size()};
}

void Rfc2217Line::wait_for_close(Nanos longest) {
    const Nanos end = monotonic_now() + longest;
    std::array<std::uint8_t, 256> dropped{};
    for (;;) {
        const Nanos now = monotonic_now();
        if (lost_ || server_.fault() || now >= end) return;
        // Bytes already held wake no poll, so with any left the wait is zero.
        const Nanos left = data_held() ? 0 : end - now;
        pollfd ready[2] = {{fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        if (ppoll(ready, 2, &timeout, nullptr) < 0 && errno != EINTR) return;
        if ((ready[1].revents & POLLIN) != 0) return;
        // Timed out or interrupted: back to the top, where the time is checked again.
        if (ready[0].revents == 0 && !data_held()) continue;
        if (read_data(dropped.data(), dropped.size()).result == InputResult::LOST) return;
        // Called only to mark the lines as told. Without it a DTR or RTS change would keep
        // data_held() true and the loop would spin with zero waits.
        pc_lines();
    }
}

WriteResult Rfc2217Line::write_data(std::uint8_t byte, int stop_fd) {
    if (lost_) return WriteResult::LOST;
    // A lone 255 would start a Telnet command, so it goes out twice; any other byte goes once.
    std::uint8_t doubled[2] = {byte, byte};
    return write_all(fd(), doubled, byte == ComPortServer::IAC ? 2 : 1, stop_fd);
}

}  // namespace talverin
