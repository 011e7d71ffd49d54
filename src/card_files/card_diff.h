#pragma once
// Compares a card image with the host tree it should hold, through the DOS
// view of the tree: the tree is laid out as the program lays it out, and
// the two tables are matched entry by entry by their 8.3 names. A file's
// data on the card are compared with the host file's bytes. The card holds
// the tree exactly when no entry differs and its table, totals and length
// are those the tree's layout gives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card_files/card_model.h"
#include "card_files/image_data.h"
#include "card_files/scan_platform.h"
#include "card_files/tree_layout.h"

namespace talverin::cardimg {

struct Difference {
    // "missing-on-card", "not-in-tree", "kind", "attributes", "time",
    // "size", "content", "data-beyond-image", "unreadable"; for the layout
    // "table", "header", "length".
    std::string what;
    std::string text;  // the values on the card and in the tree, in words
    // content: the first byte that differs, counted in the file; the
    // layout: the ImageOffset.
    std::optional<std::uint64_t> at;
};

struct ComparedEntry {
    std::string path;                      // "\SUB\C.DAT"
    std::optional<std::string> host_path;  // as the user names it; none when not in the tree
    bool directory = false;
    bool on_card = false;
    bool in_tree = false;
    std::vector<Difference> differences;
};

struct CardDiff {
    std::uint32_t reserved_size = 0;
    // In the tree's table order, each entry only on the card after those
    // of its directory that are in the tree.
    std::vector<ComparedEntry> entries;
    std::vector<Difference> layout;
    // What stopped the reading of the image's table.
    Faults faults;
    unsigned tree_files = 0;
    unsigned tree_directories = 0;

    bool same() const;
    std::size_t difference_count() const;
};

// `image`: the card image file, read through to its end; `head`: its
// first bytes, which hold its table, and `card` read from them (its
// file_size aside: the length is the image's once read); `layout`: the tree
// laid out with the card's reserved area. None when the image cannot be
// read, with `error` set.
std::optional<CardDiff> diff_card(ImageData& image, std::span<const std::uint8_t> head, const CardModel& card,
                                  const TreeLayout& layout, const ScanPlatform& tree, std::string& error);

}  // namespace talverin::cardimg
