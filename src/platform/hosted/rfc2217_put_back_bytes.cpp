#include "platform/hosted/rfc2217_put_back_bytes.h"

namespace talverin {

std::vector<std::uint8_t> rfc2217_put_back_bytes(const ComPortClient::PortState& found) {
    using Client = ComPortClient;
    Client encoder;
    // Only the commands: the options were agreed long ago.
    encoder.output().clear();
    if (found.baud && *found.baud != 0) encoder.send_baud(*found.baud);
    if (found.data_size) encoder.send_setting(Client::SET_DATASIZE, *found.data_size);
    if (found.parity) encoder.send_setting(Client::SET_PARITY, *found.parity);
    if (found.stop_size) encoder.send_setting(Client::SET_STOPSIZE, *found.stop_size);
    if (found.flow) encoder.send_setting(Client::SET_CONTROL, *found.flow);
    if (found.dtr) encoder.send_setting(Client::SET_CONTROL, *found.dtr ? Client::CONTROL_DTR_ON : Client::CONTROL_DTR_OFF);
    if (found.rts) encoder.send_setting(Client::SET_CONTROL, *found.rts ? Client::CONTROL_RTS_ON : Client::CONTROL_RTS_OFF);
    return std::move(encoder.output());
}

}  // namespace talverin
