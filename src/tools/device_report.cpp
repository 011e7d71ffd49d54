#include "tools/device_report.h"

#include "tools/device_status.h"
#include "tools/json_bytes.h"
#include "tools/received_json.h"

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
    // Reached only by a value that is none of the enumerators; with no default above, a compiler
    // can warn of a new one left out.
    return "";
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
    return report;
}

}  // namespace talverin
