#pragma once
// A standard parallel port's registers over ppdev: data and status as the
// port has them; control bits 0-3 drive the lines, bit 5 sets the data
// direction, and bits 4, 6 and 7 have no counterpart and are kept only in
// the register image, which reads back whole as last written.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "platform/hosted/hosted_registers.h"
#include "platform/hosted/idle_reads.h"
#include "platform/hosted/parallel_channel.h"

namespace talverin {

class PpdevParallelPort final : public HostedRegisters {
public:
    static constexpr std::uint16_t DATA = 0, STATUS = 1, CONTROL = 2;
    static constexpr std::uint8_t CONTROL_LINES = 0x0F;
    static constexpr std::uint8_t CONTROL_DIRECTION = 0x20;
    // Every status read of a port that has gone rests this long.
    static constexpr std::chrono::milliseconds LOST_REST = LOST_DEVICE_REST;

    // Status reads are paced as growing idle reads: after anything moved (a
    // write, a changed status) the port is asked at every read, as the
    // kernel's own waits on a parallel port spin before they sleep, and
    // then with rests of a tenth of the time waited, so a device that
    // answers after any time still gets nine tenths of its rate, and a slow
    // one costs little.
    //
    // Starts with the port's control lines as claimed and its data lines
    // driven (direction forward). A lost port is named once on `notes`.
    PpdevParallelPort(std::unique_ptr<ParallelChannel> channel, std::string name, std::ostream& notes,
                      IdleReads::NowFunction now = &IdleReads::Clock::now);

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

private:
    std::uint8_t read_status();
    void write_control(std::uint8_t value);

    void note_if_lost();

    std::unique_ptr<ParallelChannel> channel_;
    std::string name_;
    std::ostream& notes_;
    bool lost_ = false;  // and named
    std::uint8_t control_ = 0;
    std::uint8_t last_status_ = 0;
    IdleReads status_reads_;
};

}  // namespace talverin
