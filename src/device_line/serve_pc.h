#pragma once
// One PC served over the line: every byte, line change and tick reaches
// the card writer's model in the order it happened, and the model's
// answers go back as it decides them.

#include <cstdint>

#include "device/card_writer.h"
#include "device_line/device_line.h"
#include "device_line/model_clock.h"
#include "device_line/stop_pipe.h"

namespace talverin {

enum class ServeEnd : std::uint8_t {
    // The last unit has arrived (the totals, after the table) and its
    // answer has gone: the card is complete, or the model refused it.
    TRANSFER_OVER,
    // The PC closed the connection or hung up the line first.
    HUNG_UP,
    STOPPED,
};

// How often the lines of a tty are looked at: the kernel wakes no poll
// when they change. Until the link opens, well inside the half second the
// PC gives each answer in its detection; then only a hang-up is looked for.
inline constexpr Nanos LINE_POLL = 1'000'000;
inline constexpr Nanos LINE_POLL_OPEN = 20'000'000;

// A line without modem lines carries data only: the PC's side plays CTS
// and DSR, so the model is told at once that the PC called and dropped RTS,
// and waits for the ENQ. On a line with them the PC's DTR dropping once the
// opening has begun counts as a hang-up.
ServeEnd serve_pc(DeviceLine& line, CardWriter& model, ModelClock& clock, const StopPipe& stop);

// The PC's transfer is over: its last unit, the second in a row to end
// with EOT, has arrived.
bool transfer_over(const CardAssembler& card);

}  // namespace talverin
