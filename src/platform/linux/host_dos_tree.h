#pragma once
// Host directories as DOS sees them: drive letters mapped onto host
// directories, 8.3 aliases, attributes and time stamps, and the paths
// between the two views. The hosted listing and the virtual PC's mapped
// drives both stand on it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/dos_alias.h"
#include "platform/linux/dos_clock.h"
#include "platform/linux/dos_path.h"

namespace talverin {

struct HostDrive {
    char letter = 'Z';  // upper case
    std::string root;   // host directory of the drive's root
    // Host directory of the drive's current directory, at or below `root`;
    // empty: the root.
    std::string current;
};

// One entry of a directory as the DOS listing gives it.
struct HostEntry {
    std::string host_name;
    std::string alias;  // "." and ".." for the two dot entries
    std::uint8_t attribute = 0;
    DosStamp stamp;
    std::uint64_t size = 0;  // 0 for a directory
};

// A link to a directory that holds it (the listed one or one above it):
// the scan would go round it for ever, so the DOS view leaves it out.
struct LoopLink {
    std::string host_name;
    std::string leads_to;  // the host path of that directory
};

// A directory's listing: its entries, the host names the DOS view leaves
// out (not a file or a directory, or a link to nothing), the links back up
// the tree it leaves out too, and the errno of a listing that failed
// part-way or at once (0 when it did not).
struct HostListing {
    std::vector<HostEntry> entries;
    std::vector<std::string> left_out;
    std::vector<LoopLink> loops;
    int error = 0;
};

// A directory reached through a DOS path.
struct HostDir {
    std::string host_path;
    std::size_t depth = 0;  // components below the drive's root
};

class HostDosTree {
public:
    // The first drive is the current drive. Relative roots are taken from
    // the host working directory.
    explicit HostDosTree(std::vector<HostDrive> drives);

    // Like Wine: Z: is "/", the current drive, and its current directory is
    // the host working directory.
    static HostDosTree linux_root();

    bool has_drive(char letter) const;
    char current_drive() const { return drives_.front().letter; }

    // The listing of a directory in its fixed order: "." and ".." first
    // except at a drive root, then the host names sorted bytewise, aliases
    // assigned in that order on first sight. Only files and directories
    // are listed (symlinks followed). A directory that cannot be read, or
    // whose entries cannot be looked at, lists nothing and says why.
    HostListing list(const HostDir& dir) const;

    // The directory named by the first `count` components of `path`.
    std::optional<HostDir> resolve_directory(const DosPath& path, std::size_t count) const;

    // The host path of an existing file or directory named by a DOS path;
    // components match 8.3 aliases case-insensitively, or else host names
    // exactly.
    std::optional<std::string> host_path_of_dos_path(std::string_view dos_path) const;
    // The same, except that a last component the run has listed names its
    // host entry even when that has gone since, so a failure to open it can
    // be told against the host path.
    std::optional<std::string> listed_host_path_of_dos_path(std::string_view dos_path) const;

    // The host path a DOS path named when its directories were listed in
    // this run, through the aliases handed out then, looking at nothing on
    // disk: none when a component was never listed.
    std::optional<std::string> host_path_as_listed(std::string_view dos_path) const;

    // A DOS path as its 8.3 names, as DOS itself would give it: each
    // component that names an entry becomes its alias, the drive, root and
    // "." and ".." kept ("t/My Documents\\A.TXT" is "T\\MYDOCU~1\\A.TXT");
    // none when a component names nothing.
    std::optional<std::string> dos_names_of(std::string_view dos_path) const;

    // The DOS form of an existing host file or directory given by a host
    // path: an absolute path becomes drive, root and components as their
    // aliases, "\" separators ("Z:\HOME\USER\MYDIR~1\A.TXT"); a relative
    // one below the current directory stays relative ("MYDIR~1\A.TXT").
    std::optional<std::string> dos_form_of_host_path(const std::string& word) const;

    // The entry a component names in a directory: by alias first, in any
    // case, else by host name; never a dot entry, never through a wildcard.
    std::optional<HostEntry> find_entry(const HostDir& dir, std::string_view component) const;

private:
    const HostDrive* drive(char letter) const;
    std::optional<HostDir> walk_to_directory(const DosPath& path, std::size_t count) const;
    std::string relative_if_below_current(const std::string& word, const std::string& absolute_form,
                                          const HostDrive& on, std::size_t root_depth,
                                          const std::vector<std::string>& parts) const;

    // The aliases handed out in one directory. They are kept for the
    // tree's lifetime: a name once listed names the same host entry for
    // the rest of the run, even when the directory gains entries between
    // the scan and the opening of its files.
    struct AliasTable {
        bool listed = false;
        ShortNameAssigner assigner;
        std::map<std::string, std::string> alias_of;  // host name -> alias
        std::map<std::string, std::string> host_of;   // alias -> host name
    };

    std::vector<HostDrive> drives_;
    mutable std::map<std::string, AliasTable> aliases_;
    // The directories DOS paths have named, by drive and upper-case
    // components; a directory once found stays where it was for the run.
    mutable std::map<std::string, HostDir> resolved_;
};

// A host directory path with one more name behind it.
std::string join_host_path(const std::string& dir, const std::string& name);

}  // namespace talverin
