/*
 * Translates between a tty's termios flags and speed codes and the format bits and clock divisor
 * of an 8250-family UART. One pair of functions carries the frame format each way through c_cflag;
 * the other carries the speed through one shared table. They keep no state and work only on the
 * values handed in.
 */
#include "platform/hosted/line_settings.h"

#include <array>
#include <cmath>

namespace talverin {
namespace {

constexpr std::uint8_t LCR_WORD_LENGTH = 0x03;
constexpr std::uint8_t LCR_TWO_STOP_BITS = 0x04;
constexpr std::uint8_t LCR_PARITY_ENABLE = 0x08;
constexpr std::uint8_t LCR_EVEN_PARITY = 0x10;
constexpr std::uint8_t LCR_STICK_PARITY = 0x20;

// Indexed by the LCR's word length field, so 3 is CS8; both directions rely on this order.
constexpr std::array<tcflag_t, 4> WORD_SIZES{CS5, CS6, CS7, CS8};

struct Baud {
    speed_t speed;
    double rate;
    std::uint16_t divisor;
};

constexpr std::array<Baud, 17> BAUDS{{
    {B50, 50, 2304},      {B75, 75, 1536},       {B110, 110, 1047},    {B134, 134.5, 857},
    {B150, 150, 768},     {B200, 200, 576},      {B300, 300, 384},     {B600, 600, 192},
    {B1200, 1200, 96},    {B1800, 1800, 64},     {B2400, 2400, 48},    {B4800, 4800, 24},
    {B9600, 9600, 12},    {B19200, 19200, 6},    {B38400, 38400, 3},   {B57600, 57600, 2},
    {B115200, 115200, 1},
}};

}  // namespace

// Even parity, 8 data bits and one stop bit give 0x03 | 0x08 | 0x10 = 0x1B.
std::uint8_t line_format_of(const termios& settings) {
    std::uint8_t lcr = 0;
    for (std::uint8_t size = 0; size < WORD_SIZES.size(); ++size) {
        if ((settings.c_cflag & CSIZE) == WORD_SIZES[size]) lcr = size;
    }
    if ((settings.c_cflag & CSTOPB) != 0) lcr |= LCR_TWO_STOP_BITS;
    if ((settings.c_cflag & PARENB) != 0) {
        lcr |= LCR_PARITY_ENABLE;
        const bool odd = (settings.c_cflag & PARODD) != 0;
        if ((settings.c_cflag & CMSPAR) != 0) {
            // Stick parity: mark is the odd setting, space the even one.
            lcr |= LCR_STICK_PARITY;
        }
        if (!odd) lcr |= LCR_EVEN_PARITY;
    }
    return lcr;
}

void set_line_format(termios& settings, std::uint8_t lcr) {
    // Cleared first because the new bits are only ORed in; the other c_cflag bits stay as they
    // were.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    settings.c_cflag |= WORD_SIZES[lcr & LCR_WORD_LENGTH];
    if ((lcr & LCR_TWO_STOP_BITS) != 0) settings.c_cflag |= CSTOPB;
    // The even and stick bits count only with parity enabled: 0x30 alone sets no parity.
    if ((lcr & LCR_PARITY_ENABLE) != 0) {
        settings.c_cflag |= PARENB;
        if ((lcr & LCR_EVEN_PARITY) == 0) settings.c_cflag |= PARODD;
        if ((lcr & LCR_STICK_PARITY) != 0) settings.c_cflag |= CMSPAR;
    }
}

std::uint16_t divisor_of_speed(speed_t speed) {
    for (const Baud& baud : BAUDS) {
        if (baud.speed == speed) return baud.divisor;
    }
    return 0;
}

std::optional<speed_t> speed_of_divisor(std::uint16_t divisor) {
    if (divisor == 0) return std::nullopt;
    const double rate = 115200.0 / divisor;
    const Baud* nearest = &BAUDS[0];
    for (const Baud& baud : BAUDS) {
        // Nearest by ratio, not by difference: divisor 4 is 28800, as far from 19200 as from 38400
        // in baud, but the ratios are 1.5 and 1.33, so B38400 wins.
        if (std::fabs(std::log(rate / baud.rate)) < std::fabs(std::log(rate / nearest->rate))) nearest = &baud;
    }
    return nearest->speed;
}

}  // namespace talverin
