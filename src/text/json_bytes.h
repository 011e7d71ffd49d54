#pragma once
// A byte string as a JSON value, without loss. JSON text is Unicode, and
// nlohmann/json holds only UTF-8 (its dump throws on anything else), while
// paths, host names, socket paths and environment values are bytes. A
// field KEY that holds bytes is written as
//   KEY      the bytes as they are when they are well-formed UTF-8; else
//            a text to read, each byte that belongs to no well-formed
//            sequence written as U+FFFD
//   KEY_hex  only beside a KEY that was not UTF-8: the exact bytes, two
//            lower-case hex digits each
// so KEY_hex, where it is there, is the value, and KEY is otherwise. A
// list of such strings gets a KEY_hex list only when one of them is not
// UTF-8: as long as the list, each such one's hex, null for the others.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace talverin {

// The bytes, each byte that belongs to no well-formed sequence as U+FFFD.
std::string replaced_text(std::string_view bytes);

// "2f6465..." for "/de...".
std::string hex_text(std::string_view bytes);

void put_bytes(nlohmann::json& object, const std::string& key, std::string_view bytes);
// None: KEY is null.
void put_bytes_or_null(nlohmann::json& object, const std::string& key, const std::optional<std::string>& bytes);
void put_byte_list(nlohmann::json& object, const std::string& key, const std::vector<std::string>& list);

// The value indented by 2, as the tools print it. It never throws: a text
// that still is not UTF-8 has its bad bytes as U+FFFD rather than end the
// program, which must not happen when the tool has a result to give.
std::string json_text(const nlohmann::json& value);

}  // namespace talverin
