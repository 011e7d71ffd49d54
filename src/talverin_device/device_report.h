#pragma once
// The JSON report talverin-device writes after a run. Its link and peer
// are bytes: one that is not UTF-8 is written as text/json_bytes.h says,
// with link_hex or peer_hex beside it.

#include <string>

#include <nlohmann/json.hpp>

#include <optional>

#include "device/card_writer.h"
#include "device_line/com_port_server.h"
#include "device_line/nullmodem_codec.h"
#include "device_line/serve_pc.h"

namespace talverin {

struct DeviceRun {
    int exit_code = 0;
    // "serial:TTY", or the address listened on; the connection's peer.
    std::string link;
    std::string peer;
    ServeEnd end = ServeEnd::STOPPED;
    int signal_number = 0;
    // What an RFC 2217 client set on the line, or what DOSBox's nullmodem
    // line carried, and how the PC's side broke its protocol if it did.
    std::optional<ComPortSettings> com_port;
    std::optional<NullmodemSettings> nullmodem;
    std::string line_fault;
};

nlohmann::json device_report(const CardWriter& device, const DeviceRun& run);

}  // namespace talverin
