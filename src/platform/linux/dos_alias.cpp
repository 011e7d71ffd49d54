#include "platform/linux/dos_alias.h"

#include <algorithm>

#include "platform/linux/dos_match.h"

namespace talverin {

namespace {

bool is_short_part(std::string_view part, std::size_t max_length) {
    if (part.empty() || part.size() > max_length) return false;
    for (char c : part) {
        if (!is_short_name_char(c)) return false;
    }
    return true;
}

std::string alias_part(std::string_view text) {
    std::string part;
    for (char c : text) {
        if (c == ' ' || c == '.') continue;
        c = dos_upper(c);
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
