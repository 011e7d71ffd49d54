#pragma once
// Compares the files' data on a card with their host files, byte for
// byte, several files at a time: a check reads every byte of both sides,
// and one core alone waits on the copies out of the page cache.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "card_files/card_diff.h"

namespace talverin::cardimg {

struct ContentJob {
    const std::string* host_path = nullptr;  // null: the tree no longer has the file
    std::uint64_t tree_size = 0;             // as the scan found it
    std::uint32_t card_offset = 0;
    std::uint32_t card_size = 0;
};

// Each job's differences ("data-beyond-image", "unreadable", "content"),
// in the order of the jobs.
std::vector<std::vector<Difference>> compare_contents(std::span<const std::uint8_t> image,
                                                      const std::vector<ContentJob>& jobs);

}  // namespace talverin::cardimg
