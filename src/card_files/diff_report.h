#pragma once
// What diff prints: a line per difference (with every entry, when asked),
// then one line that says whether the card holds the tree; or JSON.

#include <string>

#include <nlohmann/json.hpp>

#include "card_files/card_diff.h"

namespace talverin::cardimg {

// "WHAT PATH <- HOST: TEXT" per difference; with `all`, "same PATH <- HOST"
// for every entry that does not differ.
std::string diff_text(const CardDiff& diff, bool all);
nlohmann::json diff_json(const CardDiff& diff);

}  // namespace talverin::cardimg
