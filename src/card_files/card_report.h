#pragma once
// What list and check print: the table as a tree, the faults, as text or JSON.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "card_files/card_model.h"

namespace talverin::cardimg {

// The host name an entry comes from, by its path ("\SUB\C.DAT"); none
// when the tree has none.
using HostNameOf = std::function<std::optional<std::string>(const std::string& card_path)>;

// A summary of the layout, then one line per entry, subdirectories' entries
// indented below them: offset, size, stamp, attributes (R H S D A), name,
// and with `host_name_of` the host name beside it.
std::string list_text(const CardModel& model, const HostNameOf& host_name_of = {});
nlohmann::json list_json(const CardModel& model, const HostNameOf& host_name_of = {});

// One line per fault; nothing for a sound image.
std::string faults_text(const Faults& faults);
nlohmann::json check_json(const CardModel& model, const Faults& faults);

}  // namespace talverin::cardimg
