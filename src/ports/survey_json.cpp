#include "ports/survey_json.h"

#include "ports/line_states.h"

namespace talverin::ports {
namespace {

using nlohmann::json;

template <class T>
json or_null(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

const char* hold_name(HoldKind kind) {
    switch (kind) {
        case HoldKind::LOCK_FILE:
            return "lock_file";
        case HoldKind::FLOCK:
            return "flock";
        case HoldKind::OPEN:
            return "open";
    }
    return "";
}

const char* state_name(SlotState state) {
    switch (state) {
        case SlotState::EMPTY:
            return "empty";
        case SlotState::ABSENT:
            return "absent";
        case SlotState::LOCKED:
            return "locked";
        case SlotState::PRESENT:
            return "present";
    }
    return "";
}

json lines_json(const LineReading& lines) {
    json states = json::object();
    if (lines.modem) {
        for (const LineState& line : serial_line_states(*lines.modem)) {
            states[std::string(line.key)] = serial_word(line.on);
        }
        return states;
    }
    if (lines.status) {
        for (const LineState& line : parallel_line_states(*lines.status)) {
            states[std::string(line.key)] = parallel_word(line.on);
        }
        return states;
    }
    return nullptr;
}

}  // namespace

json slot_json(const SlotReport& report) {
    const PortSlotSetting& setting = report.setting;
    const bool serial = setting.kind == PortKind::SERIAL;
    const bool present = report.state == SlotState::PRESENT;
    json holders = json::array();
    for (const PortHolder& holder : report.holders) {
        holders.push_back({{"how", hold_name(holder.kind)},
                           {"pid", holder.pid != 0 ? json(holder.pid) : json(nullptr)},
                           {"name", text_or_null(holder.name)},
                           {"lock_file", text_or_null(holder.lock_file)}});
    }
    json slot = {
        {"slot", setting.name},
        {"kind", serial ? "serial" : "parallel"},
        {"device", setting.path ? json(*setting.path) : json(nullptr)},
        {"source", setting.from_environment ? "environment" : "default"},
        {"state", state_name(report.state)},
        {"reason", report.state == SlotState::ABSENT ? text_or_null(report.reason) : json(nullptr)},
        {"hint", text_or_null(report.hint)},
        {"holders", holders},
        {"notes", report.notes},
        {"opened", report.opened},
        {"lines", present ? lines_json(report.lines) : json(nullptr)},
        {"lines_from", present ? text_or_null(report.lines.from) : json(nullptr)},
        {"lines_not_read", present ? text_or_null(report.lines.not_read) : json(nullptr)},
    };
    if (serial) {
        slot["driver"] = text_or_null(report.driver);
        slot["low_latency"] = or_null(report.low_latency);
        slot["rx_trig_bytes"] = or_null(report.rx_trig_bytes);
        slot["latency_timer_ms"] = or_null(report.latency_timer_ms);
    } else {
        slot["status_register"] = present ? or_null(report.lines.status) : json(nullptr);
    }
    return slot;
}

json survey_json(const std::vector<SurveyedSlot>& slots) {
    json list = json::array();
    for (const SurveyedSlot& slot : slots) list.push_back(slot_json(slot.report));
    return {{"slots", list}};
}

}  // namespace talverin::ports
