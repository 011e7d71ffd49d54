// The LCR's format bits and the divisor latch against termios.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/hosted/line_settings.h"

namespace talverin::testing {
namespace {

// Checks the translation between a UART's line registers and termios in both directions. Each
// format case writes an LCR value over a termios full of stale flags, compares the format bits and
// reads the value back. Each divisor case must land on one standard speed, and speeds must lead
// back to a divisor, or to 0 where there is none. This mask picks out the bits a format owns,
// CMSPAR among them for mark and space parity.
constexpr tcflag_t FORMAT_FLAGS = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

struct FormatCase {
    std::uint8_t lcr;
    tcflag_t flags;
};

std::string hex_byte(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// type.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << "LCR " << hex_byte(c.lcr); }

class LineFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LineFormat, LcrSetsTheFlagsAndReadsBackFromThem) {
    const FormatCase c = GetParam();
    termios settings{};
    // Flags outside the format are left alone.
    settings.c_cflag = CREAD | CLOCAL | HUPCL | CS5 | PARENB | PARODD | CMSPAR | CSTOPB;
    set_line_format(settings, c.lcr);
    EXPECT_EQ(settings.c_cflag & FORMAT_FLAGS, c.flags);
    EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL | HUPCL), tcflag_t{CREAD | CLOCAL | HUPCL});
    // The upper LCR bits leave no trace in termios: 0x83 and 0x43 give the same flags as 0x03, and
    // must read back as 0x03.
    EXPECT_EQ(line_format_of(settings), c.lcr & LCR_FORMAT_BITS);
}

// 0x1A is 0001 1010: the low bits 10 mean 7 data bits, bit 2 clear one stop bit, bit 3 parity on
// and bit 4 even. Bit 5 makes the parity fixed: mark in 0x2B, space in 0x3B, where bit 4 is set
// too.
INSTANTIATE_TEST_SUITE_P(
    Formats, LineFormat,
    ::testing::Values(FormatCase{0x03, CS8},                            // 8N1, the transfer's format
                      FormatCase{0x00, CS5},                            // 5N1
                      FormatCase{0x01, CS6},                            // 6N1
                      FormatCase{0x02, CS7},                            // 7N1
                      FormatCase{0x07, CS8 | CSTOPB},                   // 8N2
                      FormatCase{0x0B, CS8 | PARENB | PARODD},          // 8O1
                      FormatCase{0x1A, CS7 | PARENB},                   // 7E1
                      FormatCase{0x2B, CS8 | PARENB | PARODD | CMSPAR}, // 8M1
                      FormatCase{0x3B, CS8 | PARENB | CMSPAR},          // 8S1
                      FormatCase{0x1E, CS7 | CSTOPB | PARENB},          // 7E2
                      FormatCase{0x83, CS8},                            // DLAB is no format bit
                      FormatCase{0x43, CS8}),                           // nor is break
    [](const ::testing::TestParamInfo<FormatCase>& param) { return "Lcr" + hex_byte(param.param.lcr); });

struct DivisorCase {
    std::uint16_t divisor;
    speed_t speed;
};

void PrintTo(const DivisorCase& c, std::ostream* os) { *os << "divisor " << c.divisor; }

class DivisorSpeed : public ::testing::TestWithParam<DivisorCase> {};

TEST_P(DivisorSpeed, DivisorGivesTheNearestStandardSpeed) {
    EXPECT_EQ(speed_of_divisor(GetParam().divisor), GetParam().speed);
}

// The speed asked for is 115200 divided by the divisor. Divisor 4 is a tie by subtraction, 9600
// from either neighbour; 38400 is nearer by ratio, 1.33 against 1.5. 0xFFFF asks for under 2 baud
// and gets the lowest speed, 50.
INSTANTIATE_TEST_SUITE_P(Divisors, DivisorSpeed,
                         ::testing::Values(DivisorCase{3, B38400}, DivisorCase{1, B115200},
                                           DivisorCase{2, B57600}, DivisorCase{6, B19200},
                                           DivisorCase{12, B9600}, DivisorCase{96, B1200},
                                           DivisorCase{384, B300}, DivisorCase{1047, B110},
                                           DivisorCase{2304, B50}, DivisorCase{0xFFFF, B50},
                                           DivisorCase{4, B38400},     // 28800: nearer 38400 than 19200
                                           DivisorCase{5, B19200},     // 23040
                                           DivisorCase{13, B9600}),    // 8861
                         [](const ::testing::TestParamInfo<DivisorCase>& param) {
                             return "Divisor" + std::to_string(param.param.divisor);
                         });

// The empty optional keeps this apart from B0, which is a speed_t value of its own and means hang
// up in termios.
TEST(DivisorSpeed, DivisorZeroHasNoSpeed) {
    EXPECT_EQ(speed_of_divisor(0), std::nullopt);
}

TEST(DivisorSpeed, SpeedGivesItsDivisorOrNoneBeyondTheClock) {
    struct Case {
        speed_t speed;
        std::uint16_t divisor;
    };
    // 115200 / 110 is 1047.27, so 110 baud gives 1047. Speeds above 115200 would need a divisor
    // below 1, and B0 has no quotient, so these give 0.
    const Case cases[] = {{B38400, 3}, {B9600, 12}, {B115200, 1}, {B300, 384},
                          {B110, 1047}, {B230400, 0}, {B921600, 0}, {B0, 0}};
    for (const Case& c : cases) EXPECT_EQ(divisor_of_speed(c.speed), c.divisor) << c.speed;
}

}  // namespace
}  // namespace talverin::testing
