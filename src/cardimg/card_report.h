#pragma once
// What list and check print: the table as a tree, the faults, as text or JSON.

#include <string>

#include <nlohmann/json.hpp>

#include "cardimg/card_model.h"

namespace talverin::cardimg {

// A summary of the layout, then one line per entry, subdirectories' entries
// indented below them: offset, size, stamp, attributes (R H S D A), name.
std::string list_text(const CardModel& model);
nlohmann::json list_json(const CardModel& model);

// One line per fault; nothing for a sound image.
std::string faults_text(const Faults& faults);
nlohmann::json check_json(const CardModel& model, const Faults& faults);

}  // namespace talverin::cardimg
