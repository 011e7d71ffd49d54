// The hosted alias rule over arbitrary host names: the input is one
// directory's listing, its names split at "/" and NUL, the two bytes no
// host name holds. Every alias is a valid 8.3 name, by the program's own
// predicate and by the rule written out here, and unique within the
// directory; a name that is a valid 8.3 name once upper-cased keeps that
// form unless an earlier name took it.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "platform/linux/dos_alias.h"

namespace {

using talverin::fuzz::require;

// Letters, digits and the punctuation a DOS short name may hold.
bool allowed_in_short_name(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool is_short_part(std::string_view part, std::size_t longest) {
    if (part.empty() || part.size() > longest) return false;
    for (const char c : part) {
        if (!allowed_in_short_name(c)) return false;
    }
    return true;
}

// NAME or NAME.EXT: 1 to 8 characters, then 1 to 3 behind one dot.
bool is_8_3_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return is_short_part(name, 8);
    return is_short_part(name.substr(0, dot), 8) && is_short_part(name.substr(dot + 1), 3);
}

std::string upper_ascii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    talverin::ShortNameAssigner assigner;
    std::set<std::string> given;
    std::size_t start = 0;
    while (start <= listing.size()) {
        std::size_t end = listing.find_first_of(std::string_view("/\0", 2), start);
        if (end == std::string_view::npos) end = listing.size();
        const std::string_view name = listing.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;  // no host name is empty

        const std::optional<std::string> alias = assigner.assign(name);
        require(alias.has_value(), "a directory this small never runs out of aliases");
        require(talverin::is_valid_short_name(*alias), "the alias passes the program's own 8.3 check");
        require(is_8_3_name(*alias), "the alias is an 8.3 name");
        const std::string upper = upper_ascii(name);
        if (is_8_3_name(upper) && !given.count(upper)) require(*alias == upper, "a valid 8.3 name keeps its form");
        require(given.insert(*alias).second, "the alias is unique within its directory");
    }
    return 0;
}
