// The termios-backed UART on a pseudo-terminal, opened as a COM slot is:
// the test's side of the pty plays the cable's far end.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "support/case_name.h"
#include "support/pty_pair.h"
#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/termios_uart.h"

namespace talverin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Uart = TermiosUart;

class UartOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        // A cooked tty at 1200 baud with two stop bits: what the port
        // must put back.
        original_ = pty_.settings();
        cfsetospeed(&original_, B1200);
        cfsetispeed(&original_, B1200);
        original_.c_cflag |= CSTOPB;
        original_.c_lflag |= ICANON | ECHO | ISIG;
        original_.c_oflag |= OPOST | ONLCR;
        original_.c_iflag |= ICRNL | IXON;
        ASSERT_EQ(tcsetattr(pty_.master(), TCSANOW, &original_), 0);
        original_ = pty_.settings();
        open_port();
    }

    void open_port() {
        OpenedPort opened = opener_.open_serial(pty_.slave_path(), "COM1");
        ASSERT_NE(opened.registers, nullptr) << opened.reason;
        uart_ = std::move(opened.registers);
    }

    std::uint8_t lsr() { return uart_->read(Uart::LSR); }

    PtyPair pty_;
    termios original_{};
    std::ostringstream notes_;
    DevicePortOpener opener_{notes_};
    std::unique_ptr<HostedRegisters> uart_;
};

TEST_F(UartOnPty, ThrBytesReachTheFarEndUnchanged) {
    const Bytes bytes{0x05, 0x0A, 0x0D, 0x03, 0x11, 0x13, 0x7F, 0xFF, 0x00};
    for (const std::uint8_t byte : bytes) uart_->write(Uart::RBR_THR, byte);
    EXPECT_EQ(pty_.received(), bytes);
    EXPECT_EQ(lsr() & Uart::LSR_THRE, Uart::LSR_THRE);
}

TEST_F(UartOnPty, FarEndBytesRaiseDrAndReadInOrder) {
    EXPECT_EQ(lsr(), Uart::LSR_THRE | Uart::LSR_TEMT);
    const Bytes bytes{0x06, 0x1B, 0x0D, 0x03, 0x00, 0xFF};
    pty_.send(bytes);
    Bytes read;
    for (int polls = 0; polls < 1000 && read.size() < bytes.size(); ++polls) {
        if ((lsr() & Uart::LSR_DR) != 0) read.push_back(uart_->read(Uart::RBR_THR));
    }
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(lsr() & Uart::LSR_DR, 0);
    // With nothing received the register still holds the last byte.
    EXPECT_EQ(uart_->read(Uart::RBR_THR), 0xFF);
}

TEST_F(UartOnPty, ImageStartsFromTheTtyAsFound) {
    EXPECT_EQ(uart_->read(Uart::LCR), 0x07);  // 8 bits (a pty's only size), 2 stop bits
    uart_->write(Uart::LCR, 0x87);
    EXPECT_EQ(uart_->read(Uart::RBR_THR), 96);  // 115200 / 1200
    EXPECT_EQ(uart_->read(Uart::IER), 0);
}

TEST_F(UartOnPty, TtyIsRawWhileOpen) {
    const termios raw = pty_.settings();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INPCK), 0u);
    EXPECT_EQ(raw.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    // Speed and format stay until the registers say otherwise.
    EXPECT_EQ(cfgetospeed(&raw), speed_t{B1200});
    EXPECT_EQ(raw.c_cflag & CSTOPB, tcflag_t{CSTOPB});
}

struct LineCase {
    const char* what;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    speed_t speed;
    bool two_stop_bits;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class UartLineOnPty : public UartOnPty, public ::testing::WithParamInterface<LineCase> {};

TEST_P(UartLineOnPty, DivisorAndLcrSetSpeedAndFormat) {
    for (const auto& [offset, value] : GetParam().writes) uart_->write(offset, value);
    const termios now = pty_.settings();
    EXPECT_EQ(cfgetospeed(&now), GetParam().speed);
    EXPECT_EQ(cfgetispeed(&now), GetParam().speed);
    EXPECT_EQ((now.c_cflag & CSTOPB) != 0, GetParam().two_stop_bits);
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB), tcflag_t{CS8});
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, UartLineOnPty,
    ::testing::Values(
        LineCase{"the link opening", {{3, 0x83}, {0, 0x03}, {1, 0x00}, {3, 0x03}}, B38400, false},
        LineCase{"the restore of what it found", {{3, 0x83}, {0, 0x03}, {3, 0x87}, {0, 96}, {1, 0}, {3, 0x07}},
                 B1200, true},
        LineCase{"a divisor needing both bytes", {{3, 0x80}, {0, 0x80}, {1, 0x01}, {3, 0x03}}, B300, false},
        LineCase{"divisor 0 keeps the speed", {{3, 0x80}, {0, 0}, {1, 0}, {3, 0x03}}, B1200, false},
        LineCase{"DLAB clear: offsets 0 and 1 are THR and IER", {{0, 0x03}, {1, 0x00}}, B1200, true}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return joined_words(param.param.what); });

TEST_F(UartOnPty, DlabSelectsTheDivisorLatch) {
    uart_->write(Uart::IER, 0x05);
    uart_->write(Uart::LCR, 0x83);
    uart_->write(Uart::RBR_THR, 0x03);
    uart_->write(Uart::IER, 0x00);
    EXPECT_EQ(uart_->read(Uart::RBR_THR), 0x03);
    EXPECT_EQ(uart_->read(Uart::IER), 0x00);
    uart_->write(Uart::LCR, 0x03);
    EXPECT_EQ(uart_->read(Uart::IER), 0x05);
    EXPECT_EQ(uart_->read(Uart::LCR), 0x03);
    // No divisor byte went down the line.
    EXPECT_EQ(pty_.received(50), Bytes{});
}

TEST_F(UartOnPty, PtyShowsNoModemLines) {
    uart_->write(Uart::MCR, 0x0B);
    EXPECT_EQ(uart_->read(Uart::MCR), 0x0B);
    EXPECT_EQ(uart_->read(Uart::MSR), 0x00);
}

TEST_F(UartOnPty, ClosingPutsEverySettingBack) {
    uart_->write(Uart::LCR, 0x83);
    uart_->write(Uart::RBR_THR, 0x03);
    uart_->write(Uart::IER, 0x00);
    uart_->write(Uart::LCR, 0x00);
    uart_.reset();
    const termios after = pty_.settings();
    EXPECT_EQ(after.c_iflag, original_.c_iflag);
    EXPECT_EQ(after.c_oflag, original_.c_oflag);
    EXPECT_EQ(after.c_lflag, original_.c_lflag);
    EXPECT_EQ(after.c_cflag, original_.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&original_));
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&original_));
    for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], original_.c_cc[i]) << i;
}

// This process's descriptor on `path`, -1 when it has none.
int descriptor_on(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) return std::stoi(entry.path().filename());
    }
    return -1;
}

// The open file flags of this process's descriptor on `path`, in octal as
// /proc shows them; empty when it has none.
std::string open_flags_of(const std::string& path) {
    const int fd = descriptor_on(path);
    if (fd < 0) return "";
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key, value;
    while (info >> key >> value) {
        if (key == "flags:") return value;
    }
    return "";
}

// Whether this process has CAP_SYS_ADMIN, which opens a tty held with
// TIOCEXCL all the same: root has it, a user has not.
bool passes_exclusive_ttys() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:")) return ((std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_ADMIN) & 1) != 0;
    }
    return false;
}

// The flag as the kernel keeps it, read through a duplicate of the UART's
// own descriptor, which any user may hold; and what it does to a second
// open: a user is turned away with EBUSY, root gets in.
TEST_F(UartOnPty, HeldExclusivelyWhileOpen) {
    const int own = descriptor_on(pty_.slave_path());
    ASSERT_GE(own, 0);
    // The same open file, kept past the UART's close.
    const int held = fcntl(own, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(held, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    errno = 0;
    const int other = open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (passes_exclusive_ttys()) {
        ASSERT_GE(other, 0) << std::strerror(errno);
        ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
    } else {
        EXPECT_EQ(other, -1);
        EXPECT_EQ(errno, EBUSY) << std::strerror(errno);
    }
    uart_.reset();
    ASSERT_EQ(ioctl(held, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    if (other >= 0) {
        ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        close(other);
    }
    close(held);
    // Released: anyone may open it again.
    const int again = open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(again, 0) << std::strerror(errno);
    if (again >= 0) close(again);
}

TEST_F(UartOnPty, OpenedReadWriteWithoutBlockingAndClosedOnExec) {
    const std::string flags = open_flags_of(pty_.slave_path());
    ASSERT_FALSE(flags.empty());
    const unsigned long bits = std::stoul(flags, nullptr, 8);
    EXPECT_EQ(bits & O_ACCMODE, static_cast<unsigned long>(O_RDWR));
    EXPECT_NE(bits & O_NONBLOCK, 0u);
    EXPECT_NE(bits & O_CLOEXEC, 0u);
    uart_.reset();
    EXPECT_EQ(open_flags_of(pty_.slave_path()), "");
}

// And told onward once, for the progress.
TEST_F(UartOnPty, LostFarEndIsNamedOnce) {
    unsigned told = 0;
    uart_->when_gone([&told] { ++told; });
    pty_.close_master();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lsr() & Uart::LSR_DR, 0);
    uart_->write(Uart::RBR_THR, 0x41);
    EXPECT_EQ(notes_.str(), "talverin: COM1 " + pty_.slave_path() + ": the device is gone\n");
    EXPECT_EQ(told, 1u);
}

}  // namespace
}  // namespace talverin::testing
