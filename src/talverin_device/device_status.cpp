#include "talverin_device/device_status.h"

#include <csignal>

namespace talverin {

int device_status(ServeEnd end, const CardWriter& device) {
    if (device.violation_count() != 0) return DEVICE_FAULTY;
    if (device.card().complete()) return DEVICE_COMPLETE;
    return end == ServeEnd::STOPPED ? DEVICE_STOPPED : DEVICE_FAULTY;
}

std::string signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal_number);
    }
}

std::vector<std::string> device_end_lines(ServeEnd end, const CardWriter& device, int signal_number) {
    std::vector<std::string> lines;
    const CardAssembler& card = device.card();
    if (device.violation_count() != 0) {
        lines.push_back("the stream was faulty: " + std::to_string(device.violation_count()) +
                        (device.violation_count() == 1 ? " fault" : " faults"));
    }
    if (card.complete()) {
        lines.push_back("the card is complete: " + std::to_string(card.image().size()) + " bytes from " +
                        std::to_string(card.unit_count()) + " units");
        return lines;
    }
    switch (end) {
    case ServeEnd::TRANSFER_OVER:
        lines.push_back("the PC's transfer is over, but the card is not complete: " + card.missing());
        break;
    case ServeEnd::HUNG_UP:
        lines.push_back("the PC hung up before the card was complete: " + card.missing());
        break;
    case ServeEnd::STOPPED:
        lines.push_back("stopped by " + signal_name(signal_number) + " before the card was complete: " +
                        card.missing());
        break;
    }
    return lines;
}

}  // namespace talverin
