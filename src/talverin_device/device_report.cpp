#include "talverin_device/device_report.h"

#include "talverin_device/device_status.h"
#include "text/json_bytes.h"
#include "card_writer_front/received_json.h"

namespace talverin {
namespace {

const char* end_text(ServeEnd end) {
    switch (end) {
    case ServeEnd::TRANSFER_OVER:
        return "transfer_over";
    case ServeEnd::HUNG_UP:
        return "hung_up";
    case ServeEnd::STOPPED:
        return "stopped";
    }
    return "";
}

const char* parity_text(std::uint8_t parity) {
    static constexpr const char* NAMES[] = {"none", "odd", "even", "mark", "space"};
    return NAMES[parity - 1];
}

const char* stop_text(std::uint8_t stop_size) {
    static constexpr const char* NAMES[] = {"1", "2", "1.5"};
    return NAMES[stop_size - 1];
}

const char* flow_text(std::uint8_t flow) {
    static constexpr const char* NAMES[] = {"none", "xon_xoff", "hardware"};
    return NAMES[flow - 1];
}

nlohmann::json com_port_json(const ComPortSettings& set) {
    return {{"baud", set.baud},
            {"data_size", set.data_size},
            {"parity", parity_text(set.parity)},
            {"stop_size", stop_text(set.stop_size)},
            {"flow_control", flow_text(set.flow_control)},
            {"dtr", set.dtr},
            {"rts", set.rts},
            {"controls",
             {{"dtr_on", set.dtr_on},
              {"dtr_off", set.dtr_off},
              {"rts_on", set.rts_on},
              {"rts_off", set.rts_off},
              {"break_on", set.break_on},
              {"break_off", set.break_off},
              {"purges", set.purges}}}};
}

nlohmann::json nullmodem_json(const NullmodemSettings& set) {
    return {{"dtr", set.dtr},
            {"rts", set.rts},
            {"break", set.brk},
            {"changes",
             {{"dtr_on", set.dtr_on},
              {"dtr_off", set.dtr_off},
              {"rts_on", set.rts_on},
              {"rts_off", set.rts_off},
              {"break_on", set.break_on},
              {"break_off", set.break_off}}}};
}

}  // namespace

nlohmann::json device_report(const CardWriter& device, const DeviceRun& run) {
    nlohmann::json report = received_json(device);
    report["exit_code"] = run.exit_code;
    // A tty's or a socket's path, and a unix peer's, are bytes.
    put_bytes(report, "link", run.link);
    put_bytes_or_null(report, "peer", run.peer.empty() ? std::nullopt : std::optional<std::string>(run.peer));
    report["link_open"] = device.link_open();
    report["enqs_seen"] = device.enqs_seen();
    report["ended"] = end_text(run.end);
    report["signal"] = run.signal_number != 0 ? nlohmann::json(signal_name(run.signal_number)) : nlohmann::json(nullptr);
    report["missing"] = device.card().missing();
    if (run.com_port) {
        report["rfc2217"] = com_port_json(*run.com_port);
        report["rfc2217"]["fault"] = run.line_fault.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.line_fault);
    }
    if (run.nullmodem) {
        report["nullmodem"] = nullmodem_json(*run.nullmodem);
        report["nullmodem"]["fault"] =
            run.line_fault.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.line_fault);
    }
    return report;
}

}  // namespace talverin
