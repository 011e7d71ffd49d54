#include "text/utf8_sequences.h"

namespace talverin {
namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

}  // namespace

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
    const auto byte = [&bytes, at](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80u) return {1, lead};
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2u && lead <= 0xDFu) {
        length = 2;
        code_point = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0u && lead <= 0xEFu) {
        length = 3;
        code_point = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0u && lead <= 0xF4u) {
        length = 4;
        code_point = lead & 0x07u;
        lowest = 0x10000;
    } else {
        // 0x80..0xBF continue a sequence, 0xC0 and 0xC1 could only start an
        // overlong one, 0xF5..0xFF would pass U+10FFFF.
        return {};
    }
    if (bytes.size() - at < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(byte(i))) return {};
        code_point = (code_point << 6) | (byte(i) & 0x3Fu);
    }
    if (code_point < lowest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
    return {length, code_point};
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
        if (sequence.length == 0) return false;
        at += sequence.length;
    }
    return true;
}

}  // namespace talverin
