#pragma once
// What the ppdev-backed parallel port needs of the kernel, one call per
// ppdev ioctl. Kept behind this seam so tests run without a parallel port.

#include <chrono>
#include <cstdint>

namespace talverin {

class ParallelChannel {
public:
    virtual ~ParallelChannel() = default;
    virtual std::uint8_t read_status() = 0;
    virtual std::uint8_t read_data() = 0;
    virtual void write_data(std::uint8_t value) = 0;
    // STROBE, AUTOFEED, INIT and SELECT IN: bits 0-3 of the register.
    virtual std::uint8_t read_control_lines() = 0;
    virtual void write_control_lines(std::uint8_t bits) = 0;
    virtual void set_data_reverse(bool reverse) = 0;
    // A sleep that a signal cuts short, so a long wait on an unchanging
    // status costs little CPU.
    virtual void pause(std::chrono::microseconds span) = 0;
    // True once an ioctl has failed: the port has gone (its card removed,
    // its driver unloaded) and will not come back during the run.
    virtual bool lost() = 0;
};

}  // namespace talverin
