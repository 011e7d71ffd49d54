#pragma once
// The two cables between a PC port and the card writer, seen from each end.
// The PC's side is a register-level port model; the far end only sees lines
// and bytes, so the two meet here and neither knows the other's type.

#include <cstdint>

namespace talverin {

// Line settings a serial byte was sent with: the divisor latch and LCR bits
// 0-5 (word length, stop bits, parity).
struct SerialFormat {
    std::uint16_t divisor = 0;
    std::uint8_t frame = 0;
    friend bool operator==(const SerialFormat&, const SerialFormat&) = default;
};

// What the far end drives on a parallel cable: the status lines, as the
// status register reads them.
class ParallelStatusLines {
public:
    virtual ~ParallelStatusLines() = default;
    virtual void drive_status(std::uint8_t mask, bool high) = 0;
    // Drives them so once the machine's clock reaches `step`, with no call
    // back; false when these lines cannot (or already have one waiting), and
    // the far end drives them itself then.
    virtual bool drive_status_at(std::uint8_t /*mask*/, bool /*high*/, std::uint64_t /*step*/) { return false; }
};

// What the far end learns from a parallel cable: the registers the PC writes.
class ParallelListener {
public:
    virtual ~ParallelListener() = default;
    virtual void data_written(std::uint8_t data) = 0;
    virtual void control_written(std::uint8_t control) = 0;
};

// What the far end drives on a serial cable: CTS and DSR, and bytes to the PC.
class SerialLines {
public:
    virtual ~SerialLines() = default;
    virtual void drive_modem_status(bool cts, bool dsr) = 0;
    virtual void send_to_pc(std::uint8_t byte) = 0;
    // Sends it once the machine's clock reaches `step`, with no call back;
    // false when these lines cannot (or already have one on the way), and
    // the far end sends it itself then.
    virtual bool send_to_pc_at(std::uint8_t /*byte*/, std::uint64_t /*step*/) { return false; }
};

// What the far end learns from a serial cable.
class SerialListener {
public:
    virtual ~SerialListener() = default;
    virtual void byte_from_pc(std::uint8_t byte, SerialFormat format) = 0;
    virtual void modem_control_written(std::uint8_t mcr) = 0;
};

}  // namespace talverin
