#include "platform/hosted/rfc2217_line_settings.h"

#include <array>
#include <utility>

namespace talverin {
namespace {

constexpr std::array<std::pair<speed_t, std::uint32_t>, 10> SPEEDS{{{B300, 300},
                                                                     {B600, 600},
                                                                     {B1200, 1200},
                                                                     {B2400, 2400},
                                                                     {B4800, 4800},
                                                                     {B9600, 9600},
                                                                     {B19200, 19200},
                                                                     {B38400, 38400},
                                                                     {B57600, 57600},
                                                                     {B115200, 115200}}};

}  // namespace

std::uint32_t baud_of(speed_t speed) {
    for (const auto& [each, baud] : SPEEDS) {
        if (each == speed) return baud;
    }
    return 0;
}

speed_t speed_of(std::uint32_t baud) {
    for (const auto& [each, rate] : SPEEDS) {
        if (rate == baud) return each;
    }
    return B38400;
}

std::uint8_t data_size_of(const termios& settings) {
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

std::uint8_t parity_of(const termios& settings) {
    if ((settings.c_cflag & PARENB) == 0) return PARITY_NONE;
    const bool odd = (settings.c_cflag & PARODD) != 0;
    if ((settings.c_cflag & CMSPAR) != 0) return odd ? PARITY_MARK : PARITY_SPACE;
    return odd ? PARITY_ODD : PARITY_EVEN;
}

std::uint8_t stop_size_of(const termios& settings) {
    return (settings.c_cflag & CSTOPB) != 0 ? STOP_TWO : STOP_ONE;
}

termios line_of(std::uint32_t baud) {
    termios settings{};
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetospeed(&settings, speed_of(baud));
    cfsetispeed(&settings, speed_of(baud));
    return settings;
}

}  // namespace talverin
