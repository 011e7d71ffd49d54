#pragma once
// How a run of talverin-device ended, as an exit status and in words.

#include <string>
#include <vector>

#include "device/card_writer.h"
#include "device_line/serve_pc.h"

namespace talverin {

inline constexpr int DEVICE_COMPLETE = 0;
inline constexpr int DEVICE_STOPPED = 1;
inline constexpr int DEVICE_BAD_USAGE = 2;
inline constexpr int DEVICE_NOT_WRITTEN = 3;
inline constexpr int DEVICE_FAULTY = 4;
inline constexpr int DEVICE_NO_LINE = 5;

// 0: a complete card from a sound stream. 4: a fault in the stream, or a
// card left incomplete by the PC (its transfer over or the line gone). 1:
// stopped by a signal before the card was complete, nothing faulty so far.
// A fault wins over the stop: the stream was faulty however the run ended.
int device_status(ServeEnd end, const CardWriter& device);

// One line each, without a prefix: how the run ended and what the card is.
// `signal_number` is the signal that stopped it, if one did.
std::vector<std::string> device_end_lines(ServeEnd end, const CardWriter& device, int signal_number);

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
std::string signal_name(int signal_number);

}  // namespace talverin
