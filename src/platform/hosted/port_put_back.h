#pragma once
// What a signal that ends the process must still put back of the ports it
// holds: a tty's settings, low-latency flag and modem lines as found and
// its exclusive flag, a sysfs attribute's text, a ppdev claim, a serial
// server's line; and of the terminal it runs on, the local flags it
// turned off. Each is recorded when the port is opened, in a fixed
// table made before any signal comes, and the record is dropped once the
// port has been put back as usual; while any is held, the fatal signals
// are armed (fatal_signals.h) and put back every record of this process
// from their handler, with async-signal-safe calls only, each record once.
//
// The table holds CAPACITY records; a port opened beyond them (no program
// here holds that many) goes without.

#include <linux/serial.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace talverin {

class PortPutBack {
public:
    static constexpr std::size_t CAPACITY = 32;

    // Holds nothing.
    PortPutBack() = default;
    ~PortPutBack() { release(); }
    PortPutBack(PortPutBack&& other) noexcept : index_(other.index_) { other.index_ = -1; }
    PortPutBack& operator=(PortPutBack&& other) noexcept;
    PortPutBack(const PortPutBack&) = delete;
    PortPutBack& operator=(const PortPutBack&) = delete;

    // A tty held exclusively through `fd`, with `found` its settings: put
    // back, then the exclusive flag dropped.
    static PortPutBack tty(int fd, const termios& found);
    // Of such a tty, its serial flags as found too (the low-latency flag).
    void add_serial_flags(const serial_struct& found);
    // And its RTS and DTR as found: those in `raise` raised, those in
    // `drop` dropped.
    void add_modem_lines(int raise, int drop);
    // A sysfs attribute, written `text` again; a path longer than PATH_MAX
    // or a text longer than a tty's attributes hold goes without.
    static PortPutBack sysfs_text(std::string_view path, std::string_view text);
    // The terminal on `fd`, whose local flags `lflags` were on and are
    // turned off: turned on again, the rest of its settings as they are
    // by then.
    static PortPutBack terminal_flags(int fd, tcflag_t lflags);
    // A parallel port claimed through `fd`: released.
    static PortPutBack ppdev_claim(int fd);
    // A serial server's port on the connected socket `fd`: `bytes` sent
    // (within a second at most), then the connection shut for writing and
    // read to its end, so that they arrive rather than being cut off by a
    // reset. A longer byte string than a put-back takes goes without.
    static PortPutBack remote(int fd, std::span<const std::uint8_t> bytes);

    bool held() const { return index_ >= 0; }
    // The port has been put back as usual (before its descriptor is
    // closed): nothing more is left for a signal to do.
    void release();

private:
    explicit PortPutBack(int index) : index_(index) {}

    int index_ = -1;
};

// Every record of this process still held, put back once: for a signal
// handler (the fatal signals call it). Async-signal-safe.
void put_back_held_ports();

}  // namespace talverin
