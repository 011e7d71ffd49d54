#pragma once
// A serial port behind a serial server on the network, reached over TCP
// with Telnet's COM-PORT-OPTION (RFC 2217), in the place of a tty. The
// opening asks the server how the port is set and which lines it drives,
// sets 38400 8N1 without flow control, asks to hear of CTS, DSR and DCD,
// and puts back what it found when closed. Once open, nothing waits on the
// server beyond the spans the UART hands in: every byte goes out in one
// write, modem lines are the last state the server notified, and a lost
// connection is a hung-up line.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/hosted/com_port_client.h"
#include "platform/hosted/idle_reads.h"
#include "platform/hosted/port_put_back.h"
#include "platform/hosted/serial_channel.h"

namespace talverin {

// "rfc2217://HOST:PORT": HOST a name, an IPv4 address or a bracketed IPv6
// one. False, with `error` set, for anything else.
bool is_remote_port(const std::string& path);
bool parse_remote_port(const std::string& path, std::string& host, std::string& port, std::string& error);

class Rfc2217Channel final : public SerialChannel {
public:
    static constexpr std::chrono::milliseconds HUNG_UP_REST = LOST_DEVICE_REST;
    // How long the opening waits for the server, at each step.
    static constexpr std::chrono::milliseconds ANSWER_TIME{3000};

    struct Opening {
        std::unique_ptr<Rfc2217Channel> channel;  // null: refused, see `reason`
        // The server could not be reached: the channel is there, lost from
        // the start, as a device that has gone.
        bool unreachable = false;
        std::string reason;
    };
    static Opening open(const std::string& path);

    ~Rfc2217Channel() override;
    Rfc2217Channel(const Rfc2217Channel&) = delete;
    Rfc2217Channel& operator=(const Rfc2217Channel&) = delete;

    InputRead read_input(std::uint8_t* dest, std::size_t max_bytes) override;
    bool write_byte(std::uint8_t byte) override;
    bool output_drained() override;
    void wait_for_input(std::chrono::microseconds longest) override;
    void rest(std::chrono::microseconds span) override;
    std::optional<int> modem_lines() override;
    void change_modem_lines(int raise, int drop) override;
    bool gone() const override { return lost_; }
    termios line_settings() override;
    void apply_line_settings(const termios& settings) override;

private:
    explicit Rfc2217Channel(int fd) : fd_(fd) {}
    // Reads what has come without waiting, answers the server's requests.
    void pump();
    bool flush();
    bool send_all(const std::uint8_t* bytes, std::size_t count);
    // Waits up to ANSWER_TIME for `done`; false if it did not come.
    template <class Done>
    bool await(Done done);
    std::optional<std::string> negotiate();
    void put_back();

    int fd_;
    bool lost_ = false;
    ComPortClient client_;
    std::vector<std::uint8_t> received_;
    std::size_t received_head_ = 0;
    ComPortClient::PortState found_;
    std::optional<bool> dtr_;
    std::optional<bool> rts_;
    termios applied_{};
    // The server's line as found, for a signal that ends the process
    // before the destructor puts it back.
    PortPutBack put_back_on_signal_;
};

}  // namespace talverin
