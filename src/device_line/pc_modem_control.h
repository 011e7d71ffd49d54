#pragma once
// The PC's modem control register as far as a null-modem cable shows it.
// Its DTR reaches the device as DSR (and often DCD), its RTS as CTS; OUT2
// never leaves the PC. The card writer's model reacts to the MCR values
// the PC writes in detection: 0x0B (DTR, RTS, OUT2) calls it, 0x09 drops
// RTS. Right after that answer the PC puts back the MCR it found, which on
// a tty with DTR and RTS up raises RTS again: on the cable that looks like
// a new call, but it is the restore, and the PC's ENQ follows. So RTS
// raised again after a drop that answered a call stands for the restore
// (0x03), anything else with both lines up for the call.

#include <cstdint>
#include <optional>

namespace talverin {

class PcModemControl {
public:
    static constexpr std::uint8_t CALL = 0x0B;
    static constexpr std::uint8_t RTS_DROPPED = 0x09;
    static constexpr std::uint8_t PUT_BACK = 0x03;

    // `lines`: TIOCM_* bits of the device's tty. The MCR write they stand
    // for, when it differs from the last one.
    std::optional<std::uint8_t> lines_seen(int lines);
    // The PC holds DTR up: its port is open.
    bool pc_dtr() const { return dtr_; }

private:
    std::optional<std::uint8_t> last_;
    bool called_ = false;
    bool dropped_after_call_ = false;
    bool dtr_ = false;
};

}  // namespace talverin
