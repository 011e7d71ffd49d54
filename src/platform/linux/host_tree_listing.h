#pragma once
// The DOS directory listing over host directories, through a drive map.

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/linux/host_detail.h"
#include "platform/linux/host_dos_tree.h"
#include "platform/linux/host_notices.h"

namespace talverin {

class HostTreeListing final : public DirectoryListing {
public:
    // `notices`, when given, hears of the entries a wildcard listing leaves
    // out because they hold no data (FIFOs, sockets, devices, dead links)
    // or lead back up the tree.
    explicit HostTreeListing(const HostDosTree& tree, HostNotices* notices = nullptr)
        : tree_(tree), notices_(notices) {}

    // The last component of the pattern selects: with wildcards on the
    // aliases, without them the one entry it names.
    std::optional<SearchMatch> find_first(const char* pattern, std::uint8_t mask) override;
    std::optional<SearchMatch> find_next() override;
    DosError find_error() const override { return error_; }

    // The host directory and errno of the latest listing that could not be
    // read; none when the latest one could.
    OptionalHostDetail last_failure() const { return failure_; }

    // The DOS error number of a host errno from listing a directory.
    static DosError dos_error_of(int host_errno);

private:
    // A file time's granularity is the kernel's clock tick (up to 10 ms);
    // a directory unchanged for longer than this had its last change timed.
    static constexpr std::chrono::milliseconds SETTLED{50};

    struct Recent {
        std::string host_path;
        dev_t device;
        ino_t inode;
        timespec modified;
        timespec changed;
        bool settled;
        HostListing listing;
    };

    const HostListing& list(const HostDir& dir);

    const HostDosTree& tree_;
    HostNotices* notices_;
    // The single cursor: the matches of the latest find_first.
    std::vector<SearchMatch> matches_;
    std::size_t next_ = 0;
    DosError error_ = DOS_OK;
    OptionalHostDetail failure_;
    std::optional<Recent> recent_;
};

}  // namespace talverin
