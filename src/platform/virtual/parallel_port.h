#pragma once
// A standard parallel port at register level: data, status, control.

#include <cstddef>
#include <cstdint>

#include "device/cable.h"
#include "device/card_writer.h"
#include "platform/virtual/port_bus.h"

namespace talverin {

class ParallelPort final : public PortRegisters, public ParallelStatusLines {
public:
    static constexpr std::uint16_t DATA = 0, STATUS = 1, CONTROL = 2;
    static constexpr std::uint16_t SPAN = 3;
    static constexpr std::uint8_t CONTROL_DIRECTION = 0x20;
    // With no cable the inputs float high; BUSY is inverted, so bit 7 reads 0.
    static constexpr std::uint8_t STATUS_UNPLUGGED = 0x7F;

    void connect(ParallelListener& far_end) {
        far_end_ = &far_end;
        device_ = nullptr;
    }
    // The card writer is called through its own type, so its paths for
    // each byte are inline here.
    void connect(CardWriter& device) {
        device_ = &device;
        far_end_ = nullptr;
    }

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    DirectRegister direct_register(std::uint16_t offset) override;
    DirectWrite direct_write(std::uint16_t offset) override;

    // Lets drive_status_at() have the bus make the change.
    void edit_on(VirtualPortBus& bus) {
        bus_ = &bus;
        status_edit_ = bus.add_edit(RegisterEdit{&status_, 0, 0, nullptr});
    }

    void drive_status(std::uint8_t mask, bool high) override;
    bool drive_status_at(std::uint8_t mask, bool high, std::uint64_t step) override {
        if (bus_ == nullptr || bus_->edit_waits(status_edit_)) return false;
        bus_->edit_at(status_edit_, step, mask, high ? mask : std::uint8_t{0});
        return true;
    }

    std::uint8_t data() const { return data_; }
    std::uint8_t control() const { return control_; }
    std::uint8_t status() const { return status_; }

private:
    static void write_data(PortRegisters& chip, std::uint8_t value);
    static void write_control(PortRegisters& chip, std::uint8_t value);

    ParallelListener* far_end_ = nullptr;
    CardWriter* device_ = nullptr;
    std::uint8_t data_ = 0x00;
    std::uint8_t control_ = 0x0C;
    std::uint8_t status_ = STATUS_UNPLUGGED;
    VirtualPortBus* bus_ = nullptr;
    std::size_t status_edit_ = 0;
};

}  // namespace talverin
