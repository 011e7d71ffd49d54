#pragma once
// The Telnet bytes that put a serial server's port back as the opening
// found it, made while the port is open so that a signal that ends the
// process can have them sent as they are (port_put_back.h): each setting
// the server told of, and its DTR and RTS as found, whatever the run has
// made of them since.

#include <cstdint>
#include <vector>

#include "platform/hosted/com_port_client.h"

namespace talverin {

std::vector<std::uint8_t> rfc2217_put_back_bytes(const ComPortClient::PortState& found);

}  // namespace talverin
