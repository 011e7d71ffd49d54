#include "text/shown_bytes.h"

#include "text/utf8_sequences.h"

namespace talverin {
namespace {

void append_hex(std::string& text, unsigned char byte) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    text += "\\x";
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0x0Fu];
}

}  // namespace

std::string shown_bytes(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (sequence.length == 0 || (sequence.code_point >= 0x80 && sequence.code_point <= 0x9F)) {
            // A C1 control is two bytes, shown as both: its text then reads
            // back to what it was.
            const std::size_t length = sequence.length == 0 ? 1 : sequence.length;
            for (std::size_t i = 0; i < length; ++i) append_hex(text, static_cast<unsigned char>(bytes[at + i]));
            at += length;
            continue;
        }
        if (sequence.length > 1) {
            text.append(bytes, at, sequence.length);
            at += sequence.length;
            continue;
        }
        switch (byte) {
        case '\\': text += "\\\\"; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case 0x1B: text += "\\e"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                append_hex(text, byte);
            } else {
                text += static_cast<char>(byte);
            }
        }
        ++at;
    }
    return text;
}

}  // namespace talverin
