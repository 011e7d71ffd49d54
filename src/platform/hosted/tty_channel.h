#pragma once
// A tty opened for the run: exclusive, raw, low-latency where the driver
// allows, and with every setting it had put back when closed, or when a
// signal ends the process first (port_put_back.h).

#include <linux/serial.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/hosted/idle_reads.h"
#include "platform/hosted/line_delays.h"
#include "platform/hosted/port_put_back.h"
#include "platform/hosted/serial_channel.h"

namespace talverin {

class TtyChannel final : public SerialChannel {
public:
    // How long a wait for input rests once the line has been hung up (an
    // unplugged USB adapter, a closed pty master).
    static constexpr std::chrono::milliseconds HUNG_UP_REST = LOST_DEVICE_REST;
    // A wait at least this long is a read that waits itself, bounded by the
    // tty (VMIN 0, VTIME 1: a byte or a tenth of a second); a shorter one
    // is a poll, and a read only when something came.
    static constexpr std::chrono::milliseconds WAITING_READ_BOUND{100};

    // Takes over `fd`, an open tty, or closes it and says why not.
    static std::unique_ptr<TtyChannel> attach(int fd, std::string& refusal);
    ~TtyChannel() override;
    TtyChannel(const TtyChannel&) = delete;
    TtyChannel& operator=(const TtyChannel&) = delete;

    // `delays` are put back as the tty is closed, before it is let go.
    void keep_until_closed(std::unique_ptr<LineDelays> delays) { line_delays_ = std::move(delays); }
    // For a caller that waits on the tty together with other descriptors.
    int fd() const { return fd_; }
    // The modem lines a signal that ends the process puts back with the
    // settings: those in `raise` raised, those in `drop` dropped.
    void put_back_modem_lines_on_signal(int raise, int drop) { put_back_.add_modem_lines(raise, drop); }

    InputRead read_input(std::uint8_t* dest, std::size_t max_bytes) override;
    bool write_byte(std::uint8_t byte) override;
    bool output_drained() override;
    void wait_for_input(std::chrono::microseconds longest) override;
    InputRead wait_then_read(std::uint8_t* dest, std::size_t max_bytes, std::chrono::microseconds longest) override;
    void rest(std::chrono::microseconds span) override;
    std::optional<int> modem_lines() override;
    void change_modem_lines(int raise, int drop) override;
    termios line_settings() override;
    void apply_line_settings(const termios& settings) override;

private:
    TtyChannel(int fd, const termios& original)
        : fd_(fd), original_(original), put_back_(PortPutBack::tty(fd, original)) {}
    void set_low_latency();
    // Something came, or the line was hung up: a read will not wait.
    bool poll_for_input(std::chrono::microseconds longest);
    InputRead read_ready(std::uint8_t* dest, std::size_t max_bytes);
    InputRead read_waiting(std::uint8_t* dest, std::size_t max_bytes);

    int fd_;
    bool hung_up_ = false;
    // Opened without blocking; from the first waiting read on, its reads
    // block for the tty's bound and its writes until there is room, both
    // cut short by a signal.
    bool blocking_ = false;
    termios original_;
    std::optional<serial_struct> original_serial_;
    std::unique_ptr<LineDelays> line_delays_;  // released by hand in the destructor, before close
    PortPutBack put_back_;                     // released by hand too, once all is back
};

// Raw bytes both ways, no flow control and no modem-line hang-ups, keeping
// the speed, word length, stop bits and parity of `settings`. A read that
// blocks returns the first bytes to come, or nothing after a tenth of a
// second.
termios raw_line(const termios& settings);

}  // namespace talverin
