#pragma once
// The Telnet requests that put a serial server's port back as the opening
// found it: each setting the server told of, and DTR and RTS where they
// stand otherwise now. The channel sends them at its end; a signal that
// ends the process has them sent as they are (port_put_back.h), made while
// the port is open, with the lines as found whatever the run made of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/hosted/com_port_client.h"

namespace talverin {

struct Rfc2217PutBack {
    std::vector<std::uint8_t> bytes;
    std::size_t commands = 0;  // each answered by the server
};

// `dtr_now`, `rts_now`: the lines as the run left them; none: not known, so
// sent as found.
Rfc2217PutBack rfc2217_put_back_requests(const ComPortClient::PortState& found, std::optional<bool> dtr_now,
                                         std::optional<bool> rts_now);

}  // namespace talverin
