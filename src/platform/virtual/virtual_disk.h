#pragma once
// The virtual PC's disk: in-memory drives whose listing order, attributes,
// stamps, sizes and failures a test chooses, and host directories mapped to
// drive letters. The first drive made or mapped is the current drive, its
// root the current directory.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/linux/dos_path.h"
#include "platform/linux/host_dos_tree.h"
#include "platform/linux/host_tree_listing.h"

namespace talverin {

// 1999-12-31 23:59:58: a stamp no field of which is zero.
inline constexpr std::uint16_t VIRTUAL_DEFAULT_TIME = (23 << 11) | (59 << 5) | 29;
inline constexpr std::uint16_t VIRTUAL_DEFAULT_DATE = ((1999 - 1980) << 9) | (12 << 5) | 31;

// The byte at `offset` of a file staged without content.
inline std::uint8_t virtual_file_byte(std::uint64_t offset) {
    return static_cast<std::uint8_t>(offset % 251);
}

struct VirtualNode {
    std::string name;  // the 8.3 name as the listing returns it
    std::uint8_t attribute = ATTR_ARCHIVE;
    std::uint16_t time = VIRTUAL_DEFAULT_TIME;
    std::uint16_t date = VIRTUAL_DEFAULT_DATE;
    std::uint64_t size = 0;  // 4 GiB and more is flagged as too large
    // Listing this directory fails with this code (DOS_PATH_NOT_FOUND: it
    // has gone since it was found).
    DosError listing_error = DOS_OK;
    // The directory lists its entries this many times, then lists as empty
    // (a tree that changes while it is scanned).
    std::optional<unsigned> listings_before_empty;
    unsigned listings = 0;
    // What a file holds: `content` when given, else the byte pattern
    // virtual_file_byte; its length when opened: length_when_opened, else
    // `size` (a file that changed after the scan).
    std::optional<std::vector<std::uint8_t>> content;
    std::optional<std::uint64_t> length_when_opened;
    // Failures of the file operations a test stages.
    DosError open_error = DOS_OK;
    DosError seek_end_error = DOS_OK;
    DosError seek_start_error = DOS_OK;
    // A read that reaches this file offset fails with read_error.
    std::optional<std::uint64_t> read_error_at;
    DosError read_error = DOS_OK;
    // A read that reaches this offset delivers only the bytes before it.
    std::optional<std::uint64_t> short_read_at;

    // In listing order, after "." and "..".
    std::vector<std::unique_ptr<VirtualNode>> children;

    VirtualNode& add_file(const std::string& file_name, std::uint64_t file_size,
                          std::uint8_t file_attribute = ATTR_ARCHIVE);
    VirtualNode& add_dir(const std::string& dir_name, std::uint8_t dir_attribute = ATTR_DIRECTORY);
    bool is_directory() const { return (attribute & ATTR_DIRECTORY) != 0; }
};

class VirtualDisk final : public DirectoryListing {
public:
    VirtualDisk();
    VirtualDisk(const VirtualDisk&) = delete;
    VirtualDisk& operator=(const VirtualDisk&) = delete;

    // The root of an in-memory drive, made on first use.
    VirtualNode& drive(char letter);
    // `--drive L=DIR`: the drive shows the host directory as DOS sees it.
    // `current_dir`, at or below host_dir, is the drive's current directory
    // (empty: its root).
    void map_host_drive(char letter, const std::string& host_dir, const std::string& current_dir = "");
    // The DOS form, on the mapped drives, of an existing host path.
    std::optional<std::string> dos_form_of_host_path(const std::string& word) const;
    // The in-memory file a DOS path names; none on a mapped drive.
    VirtualNode* find_file(std::string_view dos_path);

    // The host path behind a DOS path on a mapped drive; none elsewhere.
    std::optional<std::string> host_path_of_dos_path(const std::string& dos_path) const;
    // Also for a file listed in this run that has gone since.
    std::optional<std::string> listed_host_path_of_dos_path(const std::string& dos_path) const;

    std::optional<SearchMatch> find_first(const char* pattern, std::uint8_t mask) override;
    std::optional<SearchMatch> find_next() override;
    DosError find_error() const override;

    // Of the latest listing on a mapped drive that could not be read.
    OptionalHostDetail host_failure() const;
    // Told of the entries a mapped drive's listings leave out. Set before
    // any drive is mapped.
    void set_notices(HostNotices* notices) { notices_ = notices; }

    // Every pattern find_first was given, in order, while record_patterns
    // is set (tests set it; a run keeps no log that grows with the tree).
    bool record_patterns = false;
    std::vector<std::string> patterns;

private:
    char letter_of(const DosPath& path) const;
    // The path with its drive letter, when it is on a mapped drive.
    std::optional<std::string> on_mapped_drive(const std::string& dos_path) const;
    VirtualNode* resolve_directory(const DosPath& path, std::size_t count);
    // The match at position `index` of the current in-memory listing, when
    // it is one.
    std::optional<SearchMatch> listed_match(std::size_t index) const;

    std::map<char, std::unique_ptr<VirtualNode>> drives_;
    std::vector<HostDrive> host_drives_;
    std::unique_ptr<HostDosTree> host_tree_;
    std::unique_ptr<HostTreeListing> host_listing_;
    std::optional<char> current_drive_;
    bool listing_host_ = false;
    HostNotices* notices_ = nullptr;
    DosError error_ = DOS_OK;
    // The in-memory listing under way, walked as find_next asks: its
    // directory, the pattern's last component and the mask; positions 0 and
    // 1 are "." and ".." below a drive's root.
    VirtualNode* listed_dir_ = nullptr;
    bool listed_at_root_ = false;
    std::string listed_name_;
    std::uint8_t listed_mask_ = 0;
    std::size_t next_ = 0;
};

}  // namespace talverin
