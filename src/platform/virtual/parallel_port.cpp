#include "platform/virtual/parallel_port.h"

namespace talverin {

std::uint8_t ParallelPort::read(std::uint16_t offset) {
    switch (offset) {
    case DATA:
        // With the direction bit set the latch stops driving the lines, and
        // nothing at the far end drives them.
        return (control_ & CONTROL_DIRECTION) != 0 ? 0xFF : data_;
    case STATUS:
        return status_;
    case CONTROL:
        // All eight bits read back as written, so a recorded value puts the
        // register back exactly.
        return control_;
    default:
        return 0xFF;
    }
}

DirectRegister ParallelPort::direct_register(std::uint16_t offset) {
    switch (offset) {
    case STATUS:
        return {&status_, 0};
    case CONTROL:
        return {&control_, 0};
    default:
        return {};  // the data lines read as the direction bit says
    }
}

DirectWrite ParallelPort::direct_write(std::uint16_t offset) {
    switch (offset) {
    case DATA:
        return &write_data;
    case CONTROL:
        return &write_control;
    default:
        return nullptr;
    }
}

void ParallelPort::write_data(PortRegisters& chip, std::uint8_t value) {
    ParallelPort& port = static_cast<ParallelPort&>(chip);
    port.data_ = value;
    if (port.device_ != nullptr) return port.device_->data_written(value);
    if (port.far_end_ != nullptr) port.far_end_->data_written(value);
}

void ParallelPort::write_control(PortRegisters& chip, std::uint8_t value) {
    ParallelPort& port = static_cast<ParallelPort&>(chip);
    port.control_ = value;
    if (port.device_ != nullptr) return port.device_->control_written(value);
    if (port.far_end_ != nullptr) port.far_end_->control_written(value);
}

void ParallelPort::write(std::uint16_t offset, std::uint8_t value) {
    // The bus calls the direct writes; this is for anyone else.
    switch (offset) {
    case DATA:
        return write_data(*this, value);
    case CONTROL:
        return write_control(*this, value);
    default:
        return;  // the status register is read-only
    }
}

void ParallelPort::drive_status(std::uint8_t mask, bool high) {
    status_ = static_cast<std::uint8_t>(high ? status_ | mask : status_ & ~mask);
}

}  // namespace talverin
