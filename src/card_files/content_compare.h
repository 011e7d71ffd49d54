#pragma once
// Compares the files' data on a card with their host files, byte for
// byte, each through a buffer of its own: a check reads every byte of both
// sides. An image that can be read anywhere is compared several files at
// a time, as one core alone waits on the copies out of the page cache; a
// pipe is read once, in order, each piece compared with every file whose
// data it holds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card_files/card_diff.h"
#include "card_files/image_data.h"

namespace talverin::cardimg {

struct ContentJob {
    const std::string* host_path = nullptr;  // null: the tree no longer has the file
    std::uint64_t tree_size = 0;             // as the scan found it
    std::uint32_t card_offset = 0;
    std::uint32_t card_size = 0;
};

// Each job's differences ("data-beyond-image", "unreadable", "content"),
// in the order of the jobs. The image is read to its end and finished
// (ImageData::finish): none when it cannot be, with `error` set.
std::optional<std::vector<std::vector<Difference>>> compare_contents(ImageData& image,
                                                                     const std::vector<ContentJob>& jobs,
                                                                     std::string& error);

// The same of an image in memory.
std::vector<std::vector<Difference>> compare_contents(std::span<const std::uint8_t> image,
                                                      const std::vector<ContentJob>& jobs);

}  // namespace talverin::cardimg
