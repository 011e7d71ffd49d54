#include "text/json_bytes.h"

#include "text/utf8_sequences.h"

namespace talverin {
namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

std::string replaced_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8_sequence_at(bytes, at).length;
        if (length == 0) {
            text += REPLACEMENT;
            ++at;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
    }
    return text;
}

std::string hex_text(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0Fu];
    }
    return text;
}

void put_bytes(nlohmann::json& object, const std::string& key, std::string_view bytes) {
    if (is_utf8(bytes)) {
        object[key] = std::string(bytes);
        return;
    }
    object[key] = replaced_text(bytes);
    object[key + "_hex"] = hex_text(bytes);
}

void put_bytes_or_null(nlohmann::json& object, const std::string& key, const std::optional<std::string>& bytes) {
    if (bytes) {
        put_bytes(object, key, *bytes);
    } else {
        object[key] = nullptr;
    }
}

void put_byte_list(nlohmann::json& object, const std::string& key, const std::vector<std::string>& list) {
    nlohmann::json texts = nlohmann::json::array();
    nlohmann::json hexes = nlohmann::json::array();
    bool any_hex = false;
    for (const std::string& bytes : list) {
        if (is_utf8(bytes)) {
            texts.push_back(bytes);
            hexes.push_back(nullptr);
        } else {
            texts.push_back(replaced_text(bytes));
            hexes.push_back(hex_text(bytes));
            any_hex = true;
        }
    }
    object[key] = std::move(texts);
    if (any_hex) object[key + "_hex"] = std::move(hexes);
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace talverin
