#pragma once
// The command line of talverin-device.

#include <optional>
#include <string>

#include "device/card_writer.h"
#include "device_line/listen_address.h"

namespace talverin {

struct DeviceOptions {
    // Exactly one of the two.
    std::string serial_path;
    std::optional<ListenAddress> listen;
    std::string card_file, wire_file, report_file;
    // What the command line sets of the model: stall, ENQs ignored, capacity.
    CardWriterConfig device;
    bool pace = false;
};

// The options, or the exit status to end with at once (help, version: 0;
// a bad option or value: 2, with a usage line on stderr).
struct DeviceCommandLine {
    std::optional<DeviceOptions> options;
    int exit_status = 0;
};

DeviceCommandLine parse_device_command_line(int argc, char** argv);

}  // namespace talverin
