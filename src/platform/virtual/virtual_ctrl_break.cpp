#include "platform/virtual/virtual_ctrl_break.h"

namespace talverin {

void VirtualCtrlBreak::press() {
    if (vector_.entry != nullptr) {
        vector_.entry(vector_.context);
    } else {
        platform_break_pending_ = true;
    }
}

}  // namespace talverin
