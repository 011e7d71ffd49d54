#include "card_writer_front/received_json.h"

namespace talverin {
namespace {

nlohmann::json unit_json(const ReceivedUnit& unit) {
    nlohmann::json terminator = nullptr;
    if (unit.finished) {
        terminator = unit.terminator == UNIT_ETB ? "ETB" : unit.terminator == UNIT_EOT ? "EOT" : "other";
    }
    return {{"length", unit.length}, {"sum_ok", unit.finished && unit.sum_ok}, {"terminator", terminator}};
}

}  // namespace

nlohmann::json received_json(const CardWriter& device) {
    nlohmann::json received = nlohmann::json::object();
    received["units"] = nlohmann::json::array();
    for (const ReceivedUnit& unit : device.card().units()) received["units"].push_back(unit_json(unit));
    received["unit_count"] = device.card().unit_count();
    received["complete"] = device.card().complete();
    received["violations"] = device.violations();
    received["violation_count"] = device.violation_count();
    received["bytes_received"] = device.bytes_received();
    return received;
}

}  // namespace talverin
