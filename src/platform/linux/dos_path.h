#pragma once
// A DOS path taken apart: drive, whether it starts at the drive's root, and
// its components. Both "\" and "/" separate components. The components are
// views into the text parsed, which must outlive them; taking a path apart
// allocates nothing, as every open and listing does it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace talverin {

class DosPathComponents {
public:
    // A DOS path holds at most 64 characters, so at most 32 components;
    // a text with more names nothing that exists.
    static constexpr std::size_t MOST = 64;

    // False, keeping nothing, once MOST are held.
    bool push_back(std::string_view component) {
        if (count_ == MOST) return false;
        items_[count_++] = component;
        return true;
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t index) const { return items_[index]; }
    std::string_view back() const { return items_[count_ - 1]; }
    const std::string_view* begin() const { return items_.data(); }
    const std::string_view* end() const { return items_.data() + count_; }

private:
    std::array<std::string_view, MOST> items_{};
    std::size_t count_ = 0;
};

struct DosPath {
    std::optional<char> drive;  // upper case; none: the current drive
    bool from_root = false;     // otherwise from the drive's current directory
    DosPathComponents components;
    // More components than DosPathComponents::MOST: nothing is there.
    bool too_deep = false;
};

// Empty components (doubled or trailing separators) are dropped.
DosPath parse_dos_path(std::string_view text);

}  // namespace talverin
