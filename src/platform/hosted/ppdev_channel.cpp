#include "platform/hosted/ppdev_channel.h"

#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace talverin {
namespace {

// What an ISA read of an address nothing decodes gives.
constexpr std::uint8_t FLOATING = 0xFF;

}  // namespace

std::unique_ptr<PpdevChannel> PpdevChannel::attach(int fd, std::string& refusal, bool& claim_refused) {
    claim_refused = false;
    // PPEXCL must come before the claim: it makes the claim refuse a port
    // that another driver (lp, another ppdev user) has registered.
    if (ioctl(fd, PPEXCL) != 0) {
        refusal = errno == ENOTTY || errno == EINVAL ? std::string("not a ppdev parallel port")
                                                     : std::string("cannot be had exclusively: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        claim_refused = true;
        refusal = std::string("cannot be claimed: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS);
    return std::unique_ptr<PpdevChannel>(new PpdevChannel(fd));
}

PpdevChannel::~PpdevChannel() {
    ioctl(fd_, PPRELEASE);
    put_back_.release();
    close(fd_);
}

void PpdevChannel::call(unsigned long request, void* argument) {
    // A claimed port refuses nothing while it is there; an ioctl that fails
    // has found it gone. A failed read leaves its default in place.
    while (ioctl(fd_, request, argument) != 0) {
        if (errno != EINTR) {
            lost_ = true;
            return;
        }
    }
}

std::uint8_t PpdevChannel::read_status() {
    unsigned char value = FLOATING;
    call(PPRSTATUS, &value);
    return value;
}

std::uint8_t PpdevChannel::read_data() {
    unsigned char value = FLOATING;
    call(PPRDATA, &value);
    return value;
}

void PpdevChannel::write_data(std::uint8_t value) {
    unsigned char byte = value;
    call(PPWDATA, &byte);
}

std::uint8_t PpdevChannel::read_control_lines() {
    unsigned char value = 0;
    call(PPRCONTROL, &value);
    return value;
}

void PpdevChannel::write_control_lines(std::uint8_t bits) {
    unsigned char byte = bits;
    call(PPWCONTROL, &byte);
}

void PpdevChannel::set_data_reverse(bool reverse) {
    int direction = reverse ? 1 : 0;
    call(PPDATADIR, &direction);
}

void PpdevChannel::pause(std::chrono::microseconds span) {
    const timespec rest{static_cast<time_t>(span.count() / 1'000'000),
                        static_cast<long>(span.count() % 1'000'000) * 1000};
    nanosleep(&rest, nullptr);
}

}  // namespace talverin
