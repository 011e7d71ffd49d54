#include "platform/hosted/ppdev_channel.h"

#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace talverin {
namespace {

constexpr long PAUSE_NANOSECONDS = 50'000;

// What an ISA read of an address nothing decodes gives.
constexpr std::uint8_t FLOATING = 0xFF;

}  // namespace

std::unique_ptr<PpdevChannel> PpdevChannel::attach(int fd, std::string& refusal) {
    // PPEXCL must come before the claim: it makes the claim refuse a port
    // that another driver (lp, another ppdev user) has registered.
    if (ioctl(fd, PPEXCL) != 0) {
        refusal = errno == ENOTTY || errno == EINVAL ? std::string("not a ppdev parallel port")
                                                     : std::string("cannot be had exclusively: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        refusal = std::string("cannot be claimed: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<PpdevChannel>(new PpdevChannel(fd));
}

PpdevChannel::~PpdevChannel() {
    ioctl(fd_, PPRELEASE);
    close(fd_);
}

std::uint8_t PpdevChannel::read_status() {
    unsigned char value = FLOATING;
    ioctl(fd_, PPRSTATUS, &value);
    return value;
}

std::uint8_t PpdevChannel::read_data() {
    unsigned char value = FLOATING;
    ioctl(fd_, PPRDATA, &value);
    return value;
}

void PpdevChannel::write_data(std::uint8_t value) {
    unsigned char byte = value;
    ioctl(fd_, PPWDATA, &byte);
}

std::uint8_t PpdevChannel::read_control_lines() {
    unsigned char value = 0;
    ioctl(fd_, PPRCONTROL, &value);
    return value;
}

void PpdevChannel::write_control_lines(std::uint8_t bits) {
    unsigned char byte = bits;
    ioctl(fd_, PPWCONTROL, &byte);
}

void PpdevChannel::set_data_reverse(bool reverse) {
    int direction = reverse ? 1 : 0;
    ioctl(fd_, PPDATADIR, &direction);
}

void PpdevChannel::pause() {
    const timespec span{0, PAUSE_NANOSECONDS};
    nanosleep(&span, nullptr);
}

}  // namespace talverin
