#include "platform/virtual/virtual_disk.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/linux/dos_match.h"

namespace talverin {

namespace {

// The first size that does not fit the 32-bit field of a match: 4294967295 still does, while
// 4294967296 would be cut to 0, so match_of raises a flag instead.
constexpr std::uint64_t FIRST_TOO_LARGE_SIZE = std::uint64_t{1} << 32;

SearchMatch match_of(const VirtualNode& node, std::string_view name) {
    SearchMatch match;
    match.attribute = node.attribute;
    match.time = node.time;
    match.date = node.date;
    if (node.size >= FIRST_TOO_LARGE_SIZE) {
        match.size_too_large = true;
    } else if (!node.is_directory()) {
        match.size = static_cast<std::uint32_t>(node.size);
    }
    // Copies at most one character less than the array holds and leaves the last one alone,
    // because listed_match reads the name back up to its NUL.
    std::copy_n(name.begin(), std::min(name.size(), match.name.size() - 1), match.name.begin());
    return match;
}

bool same_dos_name(std::string_view a, std::string_view b) {
    // Given both ends, std::equal also compares the lengths, so "AB" does not equal "ABC".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return dos_upper(x) == dos_upper(y); });
}

// Takes files and directories alike; of two children with the same name the first in listing order
// wins.
VirtualNode* child_named(VirtualNode& dir, std::string_view name) {
    for (auto& child : dir.children) {
        if (same_dos_name(child->name, name)) return child.get();
    }
    return nullptr;
}

// Room for the pattern's last component of any listing the program makes.
constexpr std::size_t LISTED_NAME_ROOM = 128;

}  // namespace

// The returned reference stays valid while more children are added: the vector may move its
// pointers, but the nodes stay where they are.
VirtualNode& VirtualNode::add_file(const std::string& file_name, std::uint64_t file_size,
                                   std::uint8_t file_attribute) {
    auto node = std::make_unique<VirtualNode>();
    node->name = file_name;
    node->size = file_size;
    node->attribute = file_attribute;
    children.push_back(std::move(node));
    return *children.back();
}

VirtualNode& VirtualNode::add_dir(const std::string& dir_name, std::uint8_t dir_attribute) {
    auto node = std::make_unique<VirtualNode>();
    node->name = dir_name;
    // The directory bit is added whatever the caller passes, so a directory given only a hidden
    // attribute is still one.
    node->attribute = dir_attribute | ATTR_DIRECTORY;
    children.push_back(std::move(node));
    return *children.back();
}

VirtualDisk::VirtualDisk() { listed_name_.reserve(LISTED_NAME_ROOM); }

VirtualNode& VirtualDisk::drive(char letter) {
    // Folded to upper case so that 'c' and 'C' name the same drive.
    letter = dos_upper(letter);
    auto& root = drives_[letter];
    if (!root) {
        root = std::make_unique<VirtualNode>();
        root->attribute = ATTR_DIRECTORY;
        if (!current_drive_) current_drive_ = letter;
    }
    return *root;
}

void VirtualDisk::map_host_drive(char letter, const std::string& host_dir, const std::string& current_dir) {
    letter = dos_upper(letter);
    host_drives_.push_back(HostDrive{letter, host_dir, current_dir});
    if (!current_drive_) current_drive_ = letter;
    // The listing is built on the tree, so it goes before the tree is replaced. Both are made anew
    // from all drives mapped so far; a search under way on a mapped drive does not carry over.
    host_listing_.reset();
    host_tree_ = std::make_unique<HostDosTree>(host_drives_);
    host_listing_ = std::make_unique<HostTreeListing>(*host_tree_, notices_);
}

std::optional<std::string> VirtualDisk::dos_form_of_host_path(const std::string& word) const {
    if (!host_tree_) return std::nullopt;
    return host_tree_->dos_form_of_host_path(word);
}

// A path without a letter gets the current drive's: with D current and mapped, "A.TXT" becomes
// "D:A.TXT". Empty when the letter is not a mapped one.
std::optional<std::string> VirtualDisk::on_mapped_drive(const std::string& dos_path) const {
    if (!host_tree_) return std::nullopt;
    const DosPath path = parse_dos_path(dos_path);
    if (!host_tree_->has_drive(letter_of(path))) return std::nullopt;
    // The host tree's own current drive may differ from this disk's.
    if (!path.drive) return std::string(1, letter_of(path)) + ":" + dos_path;
    return dos_path;
}

std::optional<std::string> VirtualDisk::host_path_of_dos_path(const std::string& dos_path) const {
    const auto absolute = on_mapped_drive(dos_path);
    return absolute ? host_tree_->host_path_of_dos_path(*absolute) : std::nullopt;
}

std::optional<std::string> VirtualDisk::listed_host_path_of_dos_path(const std::string& dos_path) const {
    const auto absolute = on_mapped_drive(dos_path);
    return absolute ? host_tree_->listed_host_path_of_dos_path(*absolute) : std::nullopt;
}

char VirtualDisk::letter_of(const DosPath& path) const {
    // The path's own letter first, then the current drive, and C while no drive has been made or
    // mapped.
    return path.drive.value_or(current_drive_.value_or('C'));
}

// Walks the first `count` components from the drive's root, which is also where relative paths
// start. For A\..\B the depth goes 1, 0, 1 and the result is B. A missing component, a file in the
// middle or ".." at the root gives null.
VirtualNode* VirtualDisk::resolve_directory(const DosPath& path, std::size_t count) {
    if (path.too_deep) return nullptr;
    const auto root = drives_.find(letter_of(path));
    if (root == drives_.end()) return nullptr;
    // The chain from the root, so that ".." can climb.
    std::array<VirtualNode*, DosPathComponents::MOST + 1> chain{root->second.get()};
    std::size_t depth = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view component = path.components[i];
        if (component == ".") continue;
        if (component == "..") {
            if (depth == 0) return nullptr;
            --depth;
            continue;
        }
        VirtualNode* child = has_dos_wildcard(component) ? nullptr : child_named(*chain[depth], component);
        if (child == nullptr || !child->is_directory()) return nullptr;
        chain[++depth] = child;
    }
    return chain[depth];
}

VirtualNode* VirtualDisk::find_file(std::string_view dos_path) {
    const DosPath path = parse_dos_path(dos_path);
    // The empty check must come before size() - 1, which would wrap around. Null for a mapped
    // letter is what sends VirtualFiles to the host side.
    if (path.components.empty() || (host_tree_ && host_tree_->has_drive(letter_of(path)))) return nullptr;
    VirtualNode* dir = resolve_directory(path, path.components.size() - 1);
    if (dir == nullptr || has_dos_wildcard(path.components.back())) return nullptr;
    VirtualNode* file = child_named(*dir, path.components.back());
    return file != nullptr && !file->is_directory() ? file : nullptr;
}

std::optional<SearchMatch> VirtualDisk::find_first(const char* pattern, std::uint8_t mask) {
    if (record_patterns) patterns.emplace_back(pattern);
    // Reset before any return, so that find_next after a failed find_first finds nothing instead
    // of continuing the earlier search.
    listed_dir_ = nullptr;
    next_ = 0;
    listing_host_ = false;
    const DosPath path = parse_dos_path(pattern);
    if (host_tree_ && host_tree_->has_drive(letter_of(path))) {
        listing_host_ = true;
        std::string absolute = pattern;
        if (!path.drive) absolute = std::string(1, letter_of(path)) + ":" + absolute;
        return host_listing_->find_first(absolute.c_str(), mask);
    }
    error_ = DOS_PATH_NOT_FOUND;
    if (path.components.empty()) return std::nullopt;
    VirtualNode* dir = resolve_directory(path, path.components.size() - 1);
    if (dir == nullptr) return std::nullopt;
    if (dir->listing_error != DOS_OK) {
        error_ = dir->listing_error;
        return std::nullopt;
    }
    // Counts searches begun, whether or not an entry matches. With listings_before_empty at 2, the
    // first two searches list the entries and the third ends here with no more files.
    ++dir->listings;
    error_ = DOS_NO_MORE_FILES;
    if (dir->listings_before_empty && dir->listings > *dir->listings_before_empty) return std::nullopt;

    listed_dir_ = dir;
    listed_name_.assign(path.components.back());
    listed_mask_ = mask;
    // Every directory but a drive root lists "." and ".." first.
    listed_at_root_ = std::any_of(drives_.begin(), drives_.end(),
                                  [&](const auto& each) { return each.second.get() == dir; });
    return find_next();
}

std::optional<SearchMatch> VirtualDisk::listed_match(std::size_t index) const {
    SearchMatch match;
    // Below a root, position 2 is children[0]; in a root, position 0 is.
    const std::size_t dots = listed_at_root_ ? 0 : 2;
    if (index < dots) {
        // Plain directories, whatever the directory's own attributes.
        match = match_of(*listed_dir_, index == 0 ? "." : "..");
        match.attribute = ATTR_DIRECTORY;
    } else {
        const VirtualNode& child = *listed_dir_->children[index - dots];
        match = match_of(child, child.name);
    }
    const std::string_view name = match.name.data();
    // Compares the name as the match returns it, after any shortening in match_of.
    const bool named = has_dos_wildcard(listed_name_) ? dos_pattern_matches(listed_name_, name)
                                                      : same_dos_name(listed_name_, name);
    if (!named || !dos_mask_admits(match.attribute, listed_mask_)) return std::nullopt;
    return match;
}

std::optional<SearchMatch> VirtualDisk::find_next() {
    if (listing_host_) return host_listing_->find_next();
    error_ = DOS_NO_MORE_FILES;
    if (listed_dir_ == nullptr) return std::nullopt;
    // Counted afresh on each call, so children appended during a search are still reached.
    const std::size_t positions = listed_dir_->children.size() + (listed_at_root_ ? 0 : 2);
    while (next_ < positions) {
        // next_ moves on for rejected entries too, so the next call resumes after the last
        // position looked at.
        if (auto match = listed_match(next_++)) {
            error_ = DOS_OK;
            return match;
        }
    }
    return std::nullopt;
}

DosError VirtualDisk::find_error() const {
    return listing_host_ ? host_listing_->find_error() : error_;
}

OptionalHostDetail VirtualDisk::host_failure() const {
    return listing_host_ ? host_listing_->last_failure() : std::nullopt;
}

}  // namespace talverin
