#pragma once
// 8.3 aliases for host names, unique within one directory.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace talverin {

// A host name that is a valid 8.3 name once upper-cased keeps it; any other
// gets a VFAT-style alias: leading dots and blanks dropped, other blanks
// and dots of the name part dropped, characters DOS does not allow turned
// into "_" (one per UTF-8 character, as vfat does; one per byte that is no
// UTF-8), a basis of up to 6 characters, "~N" with the lowest N still
// free, and the first 3 characters of what follows the last dot as the
// extension. Names must be given in listing order. None only when every
// "~N" of a basis is taken, which no real directory reaches.
class ShortNameAssigner {
public:
    std::optional<std::string> assign(std::string_view host_name);

private:
    std::set<std::string> taken_;
};

bool is_valid_short_name(std::string_view name);
// Letters, digits and the punctuation DOS allows in an 8.3 name.
bool is_short_name_char(char c);

}  // namespace talverin
