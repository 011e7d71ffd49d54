#include "platform/hosted/rfc2217_put_back_requests.h"

namespace talverin {

Rfc2217PutBack rfc2217_put_back_requests(const ComPortClient::PortState& found, std::optional<bool> dtr_now,
                                         std::optional<bool> rts_now) {
    using Client = ComPortClient;
    Client encoder;
    // Only the commands: the options were agreed long ago.
    encoder.output().clear();
    Rfc2217PutBack requests;
    const auto request = [&encoder, &requests](std::uint8_t command, std::uint8_t value) {
        encoder.send_setting(command, value);
        ++requests.commands;
    };
    if (found.baud && *found.baud != 0) {
        encoder.send_baud(*found.baud);
        ++requests.commands;
    }
    if (found.data_size) request(Client::SET_DATASIZE, *found.data_size);
    if (found.parity) request(Client::SET_PARITY, *found.parity);
    if (found.stop_size) request(Client::SET_STOPSIZE, *found.stop_size);
    if (found.flow) request(Client::SET_CONTROL, *found.flow);
    if (found.dtr && dtr_now != found.dtr) {
        request(Client::SET_CONTROL, *found.dtr ? Client::CONTROL_DTR_ON : Client::CONTROL_DTR_OFF);
    }
    if (found.rts && rts_now != found.rts) {
        request(Client::SET_CONTROL, *found.rts ? Client::CONTROL_RTS_ON : Client::CONTROL_RTS_OFF);
    }
    requests.bytes = std::move(encoder.output());
    return requests;
}

}  // namespace talverin
