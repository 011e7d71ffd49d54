#pragma once
// The DOS directory listing over host directories, through a drive map.

#include <vector>

#include "platform/directory_listing.h"
#include "platform/host_dos_tree.h"

namespace talverin {

class HostTreeListing final : public DirectoryListing {
public:
    explicit HostTreeListing(const HostDosTree& tree) : tree_(tree) {}

    // The last component of the pattern selects: with wildcards on the
    // aliases, without them the one entry it names.
    std::optional<SearchMatch> find_first(const char* pattern, std::uint8_t mask) override;
    std::optional<SearchMatch> find_next() override;

private:
    const HostDosTree& tree_;
    // The single cursor: the matches of the latest find_first.
    std::vector<SearchMatch> matches_;
    std::size_t next_ = 0;
};

}  // namespace talverin
