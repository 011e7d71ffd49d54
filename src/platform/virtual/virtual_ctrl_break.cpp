#include "platform/virtual/virtual_ctrl_break.h"

namespace talverin {

void VirtualCtrlBreak::press() {
    ++presses_;
    if (vector_.entry != nullptr) {
        vector_.entry(vector_.context);
    } else {
        platform_break_pending_ = true;
    }
}

void VirtualCtrlBreak::port_reads_done(std::uint64_t reads) {
    if (after_reads_ && *after_reads_ == reads) {
        after_reads_.reset();
        press();
    }
}

void VirtualCtrlBreak::device_bytes_received(std::uint64_t bytes) {
    if (after_device_bytes_ && *after_device_bytes_ == bytes) {
        after_device_bytes_.reset();
        press();
    }
}

void VirtualCtrlBreak::table_lookups_done(std::uint64_t lookups) {
    if (after_lookups_ && *after_lookups_ == lookups) {
        after_lookups_.reset();
        press();
    }
}

}  // namespace talverin
