#include "platform/linux/dos_alias.h"

#include <algorithm>

#include "platform/linux/dos_match.h"
#include "text/utf8_sequences.h"

namespace talverin {

namespace {

bool is_short_part(std::string_view part, std::size_t max_length) {
    if (part.empty() || part.size() > max_length) return false;
    for (char c : part) {
        if (!is_short_name_char(c)) return false;
    }
    return true;
}

// As Linux's vfat makes them: a name is UTF-16 to it, so a character DOS
// does not allow is one "_" per UTF-16 unit, one for a character of the
// Basic Multilingual Plane, two for one above U+FFFF, and a combining mark
// is a character of its own. vfat refuses a name that is not UTF-8; here
// each byte that starts no well-formed sequence is one "_".
std::string alias_part(std::string_view text) {
    std::string part;
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(text, at);
        if (sequence.length > 1) {
            part.append(sequence.code_point > 0xFFFF ? 2 : 1, '_');
            at += sequence.length;
            continue;
        }
        const char c = dos_upper(text[at++]);
        if (c == ' ' || c == '.') continue;
        part += is_short_name_char(c) ? c : '_';
    }
    return part;
}

}  // namespace

bool is_short_name_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool is_valid_short_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return is_short_part(name, 8);
    return is_short_part(name.substr(0, dot), 8) && is_short_part(name.substr(dot + 1), 3);
}

std::optional<std::string> ShortNameAssigner::assign(std::string_view host_name) {
    const std::string upper_name = dos_upper(host_name);
    if (is_valid_short_name(upper_name) && taken_.insert(upper_name).second) return upper_name;

    const std::size_t start = host_name.find_first_not_of(". ");
    const std::string_view rest = start == std::string_view::npos ? std::string_view() : host_name.substr(start);
    const std::size_t last_dot = rest.rfind('.');
    std::string basis = alias_part(rest.substr(0, last_dot));
    std::string ext = last_dot == std::string_view::npos ? std::string() : alias_part(rest.substr(last_dot + 1));
    if (basis.empty()) basis.push_back('_');
    basis.resize(std::min<std::size_t>(basis.size(), 6));
    ext.resize(std::min<std::size_t>(ext.size(), 3));

    for (unsigned n = 1; n <= 999999; ++n) {
        // Appended piece by piece: GCC 12 at -O3 takes "~" + string for an
        // overlapping copy (-Wrestrict, a false positive) and fails the build.
        std::string tail(1, '~');
        tail += std::to_string(n);
        std::string alias = basis.substr(0, std::min(basis.size(), 8 - tail.size()));
        alias += tail;
        if (!ext.empty()) {
            alias += '.';
            alias += ext;
        }
        if (taken_.insert(alias).second) return alias;
    }
    return std::nullopt;
}

}  // namespace talverin
