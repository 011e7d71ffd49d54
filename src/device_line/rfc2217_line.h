#pragma once
// A connection that speaks Telnet with the COM-PORT option (RFC 2217): the
// device as a serial server shows it. The client's DTR and RTS reach the
// card writer as a cable's lines would, in order with its data; the card
// writer's CTS and DSR, and DCD always on, go back as modem state notices.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_line/com_port_server.h"
#include "device_line/device_line.h"
#include "device_line/model_clock.h"
#include "device_line/socket_line.h"

namespace talverin {

class Rfc2217Line final : public DeviceLine {
public:
    // Offers the options at once; a stop request cuts any wait short.
    Rfc2217Line(std::unique_ptr<SocketLine> socket, int stop_fd);

    int fd() const override { return socket_->fd(); }
    std::optional<int> pc_lines() override;
    void show(bool rts, bool dtr) override;
    InputRead read_data(std::uint8_t* dest, std::size_t room) override;
    WriteResult write_data(std::uint8_t byte, int stop_fd) override;
    bool data_held() const override {
        return !lost_ && (next_ < held_size_ || settings().dtr != dtr_told_ || settings().rts != rts_told_);
    }
    bool lines_polled() const override { return false; }
    SerialFormat data_format() const override { return server_.format(); }
    std::optional<std::string> fault() const override { return server_.fault(); }

    const ComPortSettings& settings() const { return server_.settings(); }

    // After the transfer: goes on answering the client's requests, its
    // data dropped, until it closes its end, a stop is requested or
    // `longest` has passed. A client that puts its line back gets its
    // answers, and one that reads its last ACK only after the connection
    // ended (pyserial does: its reader sees the end and its read then
    // refuses what had arrived) still reads it.
    void wait_for_close(Nanos longest);

private:
    // The answers gathered, onto the connection.
    void send_reply();

    std::unique_ptr<SocketLine> socket_;
    int stop_fd_;
    ComPortServer server_;
    // One read's bytes, of which those from next_ on are still to be taken.
    std::array<std::uint8_t, 256> held_{};
    std::size_t held_size_ = 0;
    std::size_t next_ = 0;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> reply_;
    bool lost_ = false;
    // The lines as pc_lines() last told them: a change since waits to be
    // looked at.
    bool dtr_told_ = false;
    bool rts_told_ = false;
};

}  // namespace talverin
