#pragma once
// The virtual PC: every platform service of a run, observable by tests and
// driven by talverin-sim.

#include <istream>
#include <ostream>

#include "platform/absent_services.h"
#include "platform/platform.h"
#include "platform/virtual/virtual_console.h"
#include "platform/virtual/virtual_ctrl_break.h"
#include "platform/virtual/virtual_disk.h"
#include "platform/virtual/virtual_files.h"
#include "platform/virtual/virtual_process.h"

namespace talverin {

class VirtualPc {
public:
    VirtualPc(std::istream& console_in, std::ostream& console_out)
        : console(console_in, console_out, ctrl_break) {}
    VirtualPc(const VirtualPc&) = delete;
    VirtualPc& operator=(const VirtualPc&) = delete;

    Platform platform() {
        return Platform{process, console, disk, files, ctrl_break, ports, ports};
    }

    VirtualProcess process;
    VirtualCtrlBreak ctrl_break;
    VirtualConsole console;
    VirtualDisk disk;
    VirtualFiles files{disk};
    NoPorts ports;
};

}  // namespace talverin
