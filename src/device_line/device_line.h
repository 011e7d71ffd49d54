#pragma once
// The card writer's end of the line to the PC: a tty on a null-modem cable,
// or a connected socket that carries the data only, or one that carries
// the modem lines and the line settings beside the data (RFC 2217).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "device/card_writer.h"
#include "device_line/line_io.h"

namespace talverin {

class DeviceLine {
public:
    virtual ~DeviceLine() = default;
    // Polled for input; bytes are read from and written to it directly.
    virtual int fd() const = 0;
    // The PC's DTR and RTS as they reach this end (TIOCM_DSR and TIOCM_CAR
    // carry its DTR, TIOCM_CTS its RTS); none on a line without modem lines.
    virtual std::optional<int> pc_lines() = 0;
    // The device's own RTS and DTR, which the PC sees as CTS and DSR. A line
    // without modem lines has nothing to show them on.
    virtual void show(bool rts, bool dtr) = 0;

    // The PC's data waiting, without blocking.
    virtual InputRead read_data(std::uint8_t* dest, std::size_t room) { return read_waiting(fd(), dest, room); }
    // One byte of the device's to the PC.
    virtual WriteResult write_data(std::uint8_t byte, int stop_fd) { return write_one(fd(), byte, stop_fd); }
    // Taken from the descriptor and not yet handed out: no poll will tell.
    virtual bool data_held() const { return false; }
    // Whether pc_lines() must be looked at on a timer: a tty wakes no poll
    // when they change; a line that carries them with the data tells them
    // in order with it.
    virtual bool lines_polled() const { return true; }
    // The speed and framing the PC's bytes came at.
    virtual SerialFormat data_format() const { return CardWriter::LINK_FORMAT; }
    // What the PC's side did wrong, when it broke the line's own protocol.
    virtual std::optional<std::string> fault() const { return std::nullopt; }
};

}  // namespace talverin
