#include "platform/linux/dos_match.h"

#include <array>

#include "platform/directory_listing.h"

namespace talverin {

namespace {

using FcbName = std::array<char, 11>;

void fill_part(std::string_view part, char* dest, std::size_t width) {
    std::size_t i = 0;
    for (char c : part) {
        if (i == width) break;
        if (c == '*') {
            while (i < width) dest[i++] = '?';
            break;
        }
        dest[i++] = dos_upper(c);
    }
}

// "." and ".." have no extension; every other name splits at its first dot.
FcbName to_fcb(std::string_view text) {
    FcbName fcb;
    fcb.fill(' ');
    if (text == "." || text == "..") {
        fill_part(text, fcb.data(), 8);
        return fcb;
    }
    const std::size_t dot = text.find('.');
    fill_part(text.substr(0, dot), fcb.data(), 8);
    if (dot != std::string_view::npos) {
        std::string_view ext = text.substr(dot + 1);
        ext = ext.substr(0, ext.find('.'));
        fill_part(ext, fcb.data() + 8, 3);
    }
    return fcb;
}

}  // namespace

std::string dos_upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = dos_upper(c);
    return result;
}

char dos_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool has_dos_wildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

bool dos_pattern_matches(std::string_view pattern, std::string_view name) {
    const FcbName want = to_fcb(pattern);
    const FcbName have = to_fcb(name);
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] != '?' && want[i] != have[i]) return false;
    }
    return true;
}

bool dos_mask_admits(std::uint8_t attribute, std::uint8_t mask) {
    if ((attribute & ATTR_VOLUME_LABEL) != 0) return false;
    const std::uint8_t selective = attribute & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY);
    return (selective & mask) == selective;
}

}  // namespace talverin
