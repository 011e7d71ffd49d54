#pragma once
// A serial port behind a serial server on the network, reached over TCP
// with Telnet's COM-PORT-OPTION (RFC 2217), in the place of a tty. The
// opening asks the server how the port is set and which lines it drives,
// sets 38400 8N1 without flow control, asks to hear of CTS, DSR and DCD,
// and puts back what it found when closed. Once open, nothing waits on the
// server beyond the spans the UART hands in: every byte goes out in one
// write, modem lines are the last state the server notified, and a lost
// connection is a hung-up line.
//
// Whatever the server sends, one look at the socket does a bounded amount
// of work, and the socket is not read while a few KiB wait unread or
// unsent, so TCP holds a flooding server back and memory stays small.
// Nothing queued to send is ever dropped, so every Telnet command goes out
// whole; the only waits for the server are the opening's and the put-back
// at the end, each with a time limit.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hosted/com_port_client.h"
#include "platform/hosted/idle_reads.h"
#include "platform/hosted/port_put_back.h"
#include "platform/hosted/rfc2217_address.h"
#include "platform/hosted/serial_channel.h"

namespace talverin {

class Rfc2217Channel final : public SerialChannel {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds HUNG_UP_REST = LOST_DEVICE_REST;
    // How long the opening waits for the server, at each step.
    static constexpr std::chrono::milliseconds ANSWER_TIME{3000};
    // A server not reached is tried again this often.
    static constexpr std::chrono::milliseconds RETRY_INTERVAL{1000};
    // The end: the server's line put back within this time, then at most
    // this much more for its answers.
    static constexpr std::chrono::milliseconds PUT_BACK_TIME{1500};
    static constexpr std::chrono::milliseconds CLOSING_TIME{500};
    // Bytes sent that the server's host has not acknowledged for this long,
    // or for four of its retransmission times if longer, are taken as lost.
    static constexpr std::chrono::milliseconds LONGEST_UNACKNOWLEDGED{1000};
    static constexpr std::chrono::milliseconds SETTLE_TIME{100};
    // The most one look reads; no look while this many data bytes wait
    // unread, or this many bytes wait to be sent.
    static constexpr std::size_t LOOK_BYTES = 4096;
    static constexpr std::size_t UNREAD_LIMIT = 4096;
    static constexpr std::size_t UNSENT_LIMIT = 4096;

    enum class Outcome : std::uint8_t {
        OPEN,
        REFUSED,      // not a port: see `reason`
        NOT_REACHED,  // the server did not take the connection: tried again while in use
        BROKEN_OFF,   // a break signal came during the opening: the port does nothing
    };
    struct Opening {
        std::unique_ptr<Rfc2217Channel> channel;  // null when refused
        Outcome outcome = Outcome::REFUSED;
        std::string reason;
    };
    // `label` ("talverin: COM1 rfc2217://...") begins each line on `notes`:
    // the server not reached, tried again, and a line not put back.
    static Opening open(const std::string& path, std::string label = {}, std::ostream* notes = nullptr);

    ~Rfc2217Channel() override;
    Rfc2217Channel(const Rfc2217Channel&) = delete;
    Rfc2217Channel& operator=(const Rfc2217Channel&) = delete;

    InputRead read_input(std::uint8_t* dest, std::size_t max_bytes) override;
    bool write_byte(std::uint8_t byte) override;
    // Every byte written has reached the server's host, on a connection
    // not reset.
    bool output_drained() override;
    // And the connection has stood for a few round trips since (SETTLE_TIME
    // at least): a server that closes with the last byte unread resets it
    // within that time.
    bool output_settled() override;
    void wait_for_input(std::chrono::microseconds longest) override;
    void rest(std::chrono::microseconds span) override;
    std::optional<int> modem_lines() override;
    void change_modem_lines(int raise, int drop) override;
    bool gone() const override { return link_ == Link::LOST; }
    std::optional<std::string> lost_reason() const override { return lost_reason_; }
    termios line_settings() override;
    void apply_line_settings(const termios& settings) override;

    // Sends the server's line back as it was found and waits, within
    // PUT_BACK_TIME, until its host has taken all of it, then up to
    // CLOSING_TIME for the server's answers. False (and a line on `notes`)
    // when it did not take it in time. Called once, by the destructor.
    bool put_back();

    using Address = ServerAddress;

private:
    enum class Link : std::uint8_t { OPEN, WAITING, LOST, BROKEN_OFF };
    enum class Wait : std::uint8_t { DONE, LOST, LATE, BROKEN_OFF };

    Rfc2217Channel(std::vector<Address> addresses, std::string label, std::ostream* notes);

    // One look at the socket: what waits to be sent goes as far as it will,
    // then at most LOOK_BYTES are read and answered.
    void look();
    bool looks_held() const;
    void send_waiting();
    std::size_t unsent() const { return out_.size() - out_head_; }
    std::size_t unread() const { return received_.size() - received_head_; }
    void take_output();
    void lose(std::optional<std::string> reason);
    // Waits until `done`, the connection is lost, `until` or a break signal.
    template <class Done>
    Wait await(Done done, Clock::time_point until);

    // Connecting: a first attempt that waits (the opening), later ones that
    // do not (each look while the server is not reached). Each attempt
    // tries the addresses in turn; a refusal of the opening is returned.
    bool start_connecting(std::size_t address_index);
    bool next_address();
    // 1 connected, 0 not yet, -1 failed (the reason kept).
    int connecting_state(std::chrono::microseconds longest);
    std::optional<std::string> connect_and_wait();
    void keep_trying();
    std::optional<std::string> on_connected();
    void notice_not_reached(const std::string& reason);
    std::optional<std::string> negotiate();
    std::string broken_reason() const;
    std::chrono::milliseconds unacknowledged_limit() const;
    // The requests that put the line back as found, and how many.
    std::vector<std::uint8_t> put_back_requests(std::size_t& count);
    void discard_input();
    void close_connection();

    std::vector<Address> addresses_;
    std::string label_;
    std::ostream* notes_;
    int fd_ = -1;
    Link link_ = Link::WAITING;
    bool connection_ended_ = false;  // the server closed it, or it broke
    bool reset_ = false;             // it broke: what was queued is not delivered
    bool taken_nothing_ = false;     // what was sent stood unacknowledged too long
    bool undelivered_ = false;       // a byte came after the connection was lost
    bool found_taken_ = false;       // the opening asked how the line was set
    std::optional<std::string> lost_reason_;
    std::string not_reached_reason_;
    std::string noticed_reason_;
    std::size_t address_index_ = 0;
    Clock::time_point attempt_began_{};
    Clock::time_point attempt_until_{};
    std::uint32_t breaks_at_start_ = 0;

    ComPortClient client_;
    std::vector<std::uint8_t> received_;
    std::size_t received_head_ = 0;
    std::vector<std::uint8_t> out_;
    std::size_t out_head_ = 0;
    // Since when, with how many bytes, the output has stood unacknowledged.
    std::optional<Clock::time_point> unacknowledged_since_;
    std::size_t unacknowledged_ = 0;
    // Since when all of it has been acknowledged.
    std::optional<Clock::time_point> drained_since_;

    ComPortClient::PortState found_;
    std::optional<bool> dtr_;
    std::optional<bool> rts_;
    termios applied_{};
    // The server's line as found, for a signal that ends the process
    // before the destructor puts it back.
    PortPutBack put_back_on_signal_;
};

}  // namespace talverin
