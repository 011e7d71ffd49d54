#pragma once
// A connection from DOSBox's serial "nullmodem" line (see NullmodemCodec):
// the PC's DTR and RTS reach the card writer as a cable's lines would, in
// order with its data, and the card writer's RTS and DTR go back as line
// pairs, which DOSBox shows its program as CTS and DSR. DOSBox shows
// neither until it is told, so the device's lines go out as soon as the
// connection is taken. With DOSBox's default txdelay its data waits up to
// 12 ms while a line change leaves at once and overtakes it: the PC's side
// must be set to txdelay:0.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_line/device_line.h"
#include "device_line/nullmodem_codec.h"
#include "device_line/socket_line.h"

namespace talverin {

class NullmodemLine final : public DeviceLine {
public:
    // Tells the device's lines, none up, at once; a stop request cuts any
    // wait short.
    NullmodemLine(std::unique_ptr<SocketLine> socket, int stop_fd);

    int fd() const override { return socket_->fd(); }
    std::optional<int> pc_lines() override;
    void show(bool rts, bool dtr) override;
    InputRead read_data(std::uint8_t* dest, std::size_t room) override;
    WriteResult write_data(std::uint8_t byte, int stop_fd) override;
    bool data_held() const override {
        return !lost_ && !codec_.fault() &&
               (next_ < held_size_ || settings().dtr != dtr_told_ || settings().rts != rts_told_);
    }
    bool lines_polled() const override { return false; }
    std::optional<std::string> fault() const override { return codec_.fault(); }

    const NullmodemSettings& settings() const { return codec_.settings(); }
    // Called as each break begins, with the number so far.
    void set_break_observer(std::function<void(unsigned)> observer) { on_break_ = std::move(observer); }

private:
    void send_pair(bool rts, bool dtr);

    std::unique_ptr<SocketLine> socket_;
    int stop_fd_;
    NullmodemCodec codec_;
    // One read's bytes, of which those from next_ on are still to be taken.
    std::array<std::uint8_t, 256> held_{};
    std::size_t held_size_ = 0;
    std::size_t next_ = 0;
    std::vector<std::uint8_t> data_;
    bool lost_ = false;
    // The device's lines as last sent.
    bool shown_rts_ = false;
    bool shown_dtr_ = false;
    // The PC's lines as pc_lines() last told them: a change since waits to
    // be looked at.
    bool dtr_told_ = false;
    bool rts_told_ = false;
    std::function<void(unsigned)> on_break_;
};

}  // namespace talverin
