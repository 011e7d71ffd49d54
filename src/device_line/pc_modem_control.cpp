#include "device_line/pc_modem_control.h"

#include <sys/ioctl.h>

namespace talverin {
namespace {

constexpr std::uint8_t MCR_DTR = 0x01;
constexpr std::uint8_t MCR_RTS = 0x02;

}  // namespace

std::optional<std::uint8_t> PcModemControl::lines_seen(int lines) {
    dtr_ = (lines & (TIOCM_DSR | TIOCM_CAR)) != 0;
    const bool rts = (lines & TIOCM_CTS) != 0;
    std::uint8_t mcr = 0;
    if (!dtr_) {
        // The PC has let go of its port: whatever comes next is a new run.
        mcr = rts ? MCR_RTS : 0;
        called_ = dropped_after_call_ = false;
    } else if (!rts) {
        mcr = RTS_DROPPED;
        if (called_) dropped_after_call_ = true;
    } else if (dropped_after_call_) {
        mcr = PUT_BACK;
    } else {
        mcr = CALL;
        called_ = true;
    }
    if (last_ == mcr) return std::nullopt;
    last_ = mcr;
    return mcr;
}

}  // namespace talverin
