#pragma once
// cardimg diff: whether a card image holds a host tree exactly, and where
// it does not.

#include <cstdint>
#include <optional>
#include <string>

namespace talverin::cardimg {

struct DiffRequest {
    std::string image;
    std::string dir;
    std::optional<std::uint32_t> reserved_size;  // none: found from the image
    bool json = false;
    bool all = false;  // every entry, not only those that differ
};

// The exit status: 0 the card holds the tree exactly, 1 it does not, 2 no
// comparison could be made (the image or the tree cannot be read, or the
// program would refuse to send the tree).
int run_diff(const DiffRequest& request);

}  // namespace talverin::cardimg
