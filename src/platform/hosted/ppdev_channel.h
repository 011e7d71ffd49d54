#pragma once
// A parallel port through the kernel's ppdev driver, claimed exclusively
// for the run and released when closed, or when a signal ends the process
// first (port_put_back.h).

#include <memory>
#include <string>

#include "platform/hosted/parallel_channel.h"
#include "platform/hosted/port_put_back.h"

namespace talverin {

class PpdevChannel final : public ParallelChannel {
public:
    static constexpr unsigned long TIMER_SLACK_NS = 1000;

    // Takes over `fd`, an open /dev/parportN, or closes it and says why not;
    // `claim_refused` tells whether the port itself refused to be claimed.
    // A port taken also makes the program's sleeps keep to their time
    // (TIMER_SLACK): the rests of a wait on the port are a tenth of the
    // time waited, which the kernel's default slack of 50 us would overrun.
    static std::unique_ptr<PpdevChannel> attach(int fd, std::string& refusal, bool& claim_refused);
    ~PpdevChannel() override;
    PpdevChannel(const PpdevChannel&) = delete;
    PpdevChannel& operator=(const PpdevChannel&) = delete;

    std::uint8_t read_status() override;
    std::uint8_t read_data() override;
    void write_data(std::uint8_t value) override;
    std::uint8_t read_control_lines() override;
    void write_control_lines(std::uint8_t bits) override;
    void set_data_reverse(bool reverse) override;
    void pause(std::chrono::microseconds span) override;
    bool lost() override { return lost_; }

private:
    explicit PpdevChannel(int fd) : fd_(fd), put_back_(PortPutBack::ppdev_claim(fd)) {}
    void call(unsigned long request, void* argument);

    int fd_;
    PortPutBack put_back_;  // released by hand in the destructor, before close
    bool lost_ = false;
};

}  // namespace talverin
