#include "ports/survey_json.h"

#include "ports/line_states.h"
#include "text/json_bytes.h"

namespace talverin::ports {
namespace {

using nlohmann::json;

// Keeps a known zero or false apart from an unknown value: low_latency false is written as false,
// and only an unset one as null.
template <class T>
json or_null(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// The texts come from the host: paths, names, what the kernel says.
std::optional<std::string> unless_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

const char* hold_name(HoldKind kind) {
    switch (kind) {
        case HoldKind::LOCK_FILE:
            return "lock_file";
        case HoldKind::FLOCK:
            return "flock";
        case HoldKind::OPEN:
            return "open";
    }
    // Reached only by a value outside the enumerators; a new enumerator needs its own case above.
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

// Modem bits are tried before the status register, and the first one set decides the keys. With
// neither the result is null, not an empty object.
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
    // Line members are filled only for a present slot, so a reading left in a report of another
    // state does not show.
    const bool present = report.state == SlotState::PRESENT;
    json holders = json::array();
    for (const PortHolder& holder : report.holders) {
        // A pid of 0 marks a holder whose process is not known, and becomes null.
        json item = {{"how", hold_name(holder.kind)}, {"pid", holder.pid != 0 ? json(holder.pid) : json(nullptr)}};
        put_bytes_or_null(item, "name", unless_empty(holder.name));
        put_bytes_or_null(item, "lock_file", unless_empty(holder.lock_file));
        holders.push_back(std::move(item));
    }
    json slot = {
        {"slot", setting.name},
        {"kind", serial ? "serial" : "parallel"},
        {"source", setting.from_environment ? "environment" : "default"},
        {"state", state_name(report.state)},
        {"holders", holders},
        {"opened", report.opened},
        {"lines", present ? lines_json(report.lines) : json(nullptr)},
    };
    put_bytes_or_null(slot, "device", setting.path);
    // The reason is tied to the absent state, whereas the hint below is written in any state that
    // has one.
    put_bytes_or_null(slot, "reason", report.state == SlotState::ABSENT ? unless_empty(report.reason) : std::nullopt);
    put_bytes_or_null(slot, "hint", unless_empty(report.hint));
    put_byte_list(slot, "notes", report.notes);
    put_bytes_or_null(slot, "lines_from", present ? unless_empty(report.lines.from) : std::nullopt);
    put_bytes_or_null(slot, "lines_not_read", present ? unless_empty(report.lines.not_read) : std::nullopt);
    if (serial) {
        put_bytes_or_null(slot, "driver", unless_empty(report.driver));
        slot["low_latency"] = or_null(report.low_latency);
        slot["rx_trig_bytes"] = or_null(report.rx_trig_bytes);
        slot["latency_timer_ms"] = or_null(report.latency_timer_ms);
    } else {
        // The byte is written as a number, so 0xDF appears as 223.
        slot["status_register"] = present ? or_null(report.lines.status) : json(nullptr);
    }
    return slot;
}

json survey_json(const std::vector<SurveyedSlot>& slots) {
    json list = json::array();
    for (const SurveyedSlot& slot : slots) list.push_back(slot_json(slot.report));
    // The doubled braces make an object with one member; single braces would make an array of the
    // word and the list.
    return {{"slots", list}};
}

}  // namespace talverin::ports
