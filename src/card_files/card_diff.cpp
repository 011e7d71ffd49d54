#include "card_files/card_diff.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "card_files/card_fields.h"
#include "card_files/card_reader.h"
#include "card_files/content_compare.h"
#include "card_files/image_head.h"
#include "image/card_records.h"

namespace talverin::cardimg {
namespace {

std::string hex_byte(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string bytes_text(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

bool same_name(const CardEntry& a, const CardEntry& b) {
    return std::equal(a.raw.begin() + ENTRY_NAME, a.raw.begin() + ENTRY_EXT + ENTRY_EXT_LENGTH, b.raw.begin());
}

bool same_stamp(const CardEntry& a, const CardEntry& b) {
    return std::equal(a.raw.begin() + ENTRY_SECONDS, a.raw.begin() + ENTRY_YEAR + 1, b.raw.begin() + ENTRY_SECONDS);
}

class Comparer {
public:
    Comparer(ImageData& image, std::span<const std::uint8_t> head, const CardModel& card, const TreeLayout& layout,
             const ScanPlatform& tree)
        : image_(image), head_(head), card_(card), layout_(layout), tree_(tree) {}

    std::optional<CardDiff> run(std::string& error) {
        diff_.reserved_size = layout_.reserved_size;
        diff_.faults = card_.read_faults;
        ImageHead head;
        head.bytes = layout_.head;
        head.bytes.resize(std::min<std::size_t>(layout_.image_end, IMAGE_HEAD_SIZE), 0);
        head.file_size = layout_.image_end;
        expected_ = read_card(head, layout_.reserved_size);
        for (const LaidFile& file : layout_.files) laid_[file.card_path] = &file;

        const CardTable* tree_root = expected_.tables.empty() ? nullptr : &expected_.tables[0];
        const CardTable* card_root = card_.tables.empty() ? nullptr : &card_.tables[0];
        compare_tables(tree_root, card_root);
        auto contents = compare_contents(image_, content_jobs_, error);
        if (!contents) return std::nullopt;
        for (std::size_t i = 0; i < contents->size(); ++i) {
            auto& differences = diff_.entries[content_entries_[i]].differences;
            differences.insert(differences.end(), std::make_move_iterator((*contents)[i].begin()),
                               std::make_move_iterator((*contents)[i].end()));
        }
        compare_layout(image_.size());
        return std::move(diff_);
    }

private:
    const CardTable* sub_table(const CardModel& model, const CardEntry& entry) const {
        return entry.sub_table ? &model.tables[*entry.sub_table] : nullptr;
    }

    std::optional<std::string> shown_host_path(const CardEntry& entry) const {
        std::optional<std::string> host;
        if (const auto laid = laid_.find(entry.path); laid != laid_.end()) {
            host = laid->second->host_path;
        } else {
            host = tree_.listed_host_path_of(entry.path);
        }
        if (!host) return std::nullopt;
        return tree_.shown_path(*host);
    }

    void count(const CardEntry& entry) {
        if (entry.is_directory()) {
            ++diff_.tree_directories;
        } else {
            ++diff_.tree_files;
        }
    }

    void table_difference(ComparedEntry& compared, const std::string& what, const std::string& text) {
        compared.differences.push_back(Difference{what, text, std::nullopt});
        table_differs_ = true;
    }

    // Either table may be missing: all of the other's entries are then on
    // one side only.
    void compare_tables(const CardTable* tree_table, const CardTable* card_table) {
        const std::size_t card_count = card_table != nullptr ? card_table->entries.size() : 0;
        std::vector<bool> matched(card_count, false);
        if (tree_table != nullptr) {
            for (const CardEntry& tree_entry : tree_table->entries) {
                count(tree_entry);
                const CardEntry* card_entry = nullptr;
                for (std::size_t i = 0; i < card_count && card_entry == nullptr; ++i) {
                    if (!matched[i] && same_name(card_table->entries[i], tree_entry)) {
                        matched[i] = true;
                        card_entry = &card_table->entries[i];
                    }
                }
                if (card_entry == nullptr) {
                    only_in_tree(tree_entry);
                } else {
                    compare_entries(tree_entry, *card_entry);
                }
            }
        }
        for (std::size_t i = 0; i < card_count; ++i) {
            if (!matched[i]) only_on_card(card_table->entries[i]);
        }
    }

    void only_in_tree(const CardEntry& entry) {
        ComparedEntry compared{entry.path, shown_host_path(entry), entry.is_directory(), false, true, {}};
        table_difference(compared, "missing-on-card", "in the tree, not on the card");
        diff_.entries.push_back(std::move(compared));
        if (entry.is_directory()) compare_tables(sub_table(expected_, entry), nullptr);
    }

    void only_on_card(const CardEntry& entry) {
        ComparedEntry compared{entry.path, std::nullopt, entry.is_directory(), true, false, {}};
        table_difference(compared, "not-in-tree", "on the card, not in the tree");
        diff_.entries.push_back(std::move(compared));
        if (entry.is_directory()) compare_tables(nullptr, sub_table(card_, entry));
    }

    static std::string kind_of(const CardEntry& entry) { return entry.is_directory() ? "a directory" : "a file"; }

    void compare_entries(const CardEntry& tree_entry, const CardEntry& card_entry) {
        ComparedEntry compared{tree_entry.path, shown_host_path(tree_entry), tree_entry.is_directory(), true, true, {}};
        if (tree_entry.is_directory() != card_entry.is_directory()) {
            table_difference(compared, "kind", kind_of(card_entry) + " on the card, " + kind_of(tree_entry) +
                                                   " in the tree");
            diff_.entries.push_back(std::move(compared));
            if (tree_entry.is_directory()) compare_tables(sub_table(expected_, tree_entry), nullptr);
            if (card_entry.is_directory()) compare_tables(nullptr, sub_table(card_, card_entry));
            return;
        }
        if (tree_entry.attribute != card_entry.attribute) {
            table_difference(compared, "attributes", attribute_letters(card_entry.attribute) + " on the card, " +
                                                         attribute_letters(tree_entry.attribute) + " in the tree");
        }
        if (!same_stamp(tree_entry, card_entry)) {
            table_difference(compared, "time", stamp_text(card_entry.raw.data()) + " on the card, " +
                                                   stamp_text(tree_entry.raw.data()) + " in the tree");
        }
        if (tree_entry.is_directory()) {
            diff_.entries.push_back(std::move(compared));
            compare_tables(sub_table(expected_, tree_entry), sub_table(card_, card_entry));
            return;
        }
        if (tree_entry.size != card_entry.size) {
            table_difference(compared, "size", bytes_text(card_entry.size) + " on the card, " +
                                                   bytes_text(tree_entry.size) + " in the tree");
        }
        queue_content(tree_entry, card_entry);
        diff_.entries.push_back(std::move(compared));
    }

    void queue_content(const CardEntry& tree_entry, const CardEntry& card_entry) {
        const auto laid = laid_.find(tree_entry.path);
        const std::string* host = laid != laid_.end() && laid->second->host_path ? &*laid->second->host_path : nullptr;
        content_jobs_.push_back(ContentJob{host, tree_entry.size, card_entry.offset, card_entry.size});
        content_entries_.push_back(diff_.entries.size());
    }

    // What stands at an ImageOffset of the card's table, for a message.
    std::string slot_at(std::uint32_t at) const {
        for (const CardTable& table : card_.tables) {
            if (at < table.position || at >= table.position + table.length) continue;
            const std::string owner = table.owner ? owner_path(*table.owner) : std::string("the root");
            if (table.owner && at < table.position + CARD_LINK_SIZE) return "the link entry of " + owner + "'s sub-table";
            for (const CardEntry& entry : table.entries) {
                if (at >= entry.position && at < entry.position + CARD_ENTRY_SIZE) return "the entry of " + entry.path;
            }
            return "the terminator of " + owner + "'s table";
        }
        return "the table";
    }

    std::string owner_path(std::uint32_t position) const {
        for (const CardTable& table : card_.tables) {
            for (const CardEntry& entry : table.entries) {
                if (entry.position == position) return entry.path;
            }
        }
        return "?";
    }

    void layout_difference(const std::string& what, const std::string& text, std::uint64_t at) {
        diff_.layout.push_back(Difference{what, text, at});
    }

    void compare_layout(std::size_t file_size) {
        // Bytes behind the card's own end, or an end the file does not reach.
        if (card_.header_read && file_size != card_.image_end) {
            layout_difference("length",
                              file_size > card_.image_end
                                  ? "the image file has " + bytes_text(file_size) + ", " +
                                        bytes_text(file_size - card_.image_end) + " past its image_end at " +
                                        std::to_string(card_.image_end)
                                  : "the image file ends at " + std::to_string(file_size) +
                                        ", before its image_end at " + std::to_string(card_.image_end),
                              std::min<std::uint64_t>(file_size, card_.image_end));
        }
        // Entries that differ in the table explain the table's bytes.
        if (table_differs_ || !card_.header_read || !card_.table_complete) return;
        const std::uint32_t totals = card_.reserved_size + static_cast<std::uint32_t>(HEADER_DATA_START);
        if (card_.data_start != expected_.data_start) {
            layout_difference("header",
                              "data_start is " + std::to_string(card_.data_start) + " on the card, " +
                                  std::to_string(expected_.data_start) + " in the tree's layout",
                              totals);
        }
        if (card_.image_end != expected_.image_end) {
            layout_difference("header",
                              "image_end is " + std::to_string(card_.image_end) + " on the card, " +
                                  std::to_string(expected_.image_end) + " in the tree's layout",
                              totals + 2);
        }
        if (card_.table_end != expected_.table_end) {
            layout_difference("table",
                              "the table ends at " + std::to_string(card_.table_end) + " on the card, at " +
                                  std::to_string(expected_.table_end) + " in the tree's layout",
                              std::min(card_.table_end, expected_.table_end));
            return;
        }
        const std::uint8_t* card_table = head_.data() + card_.table_start;
        const std::uint8_t* tree_table = layout_.head.data() + expected_.table_start;
        const std::size_t length = card_.table_end - card_.table_start;
        const auto [card_at, tree_at] = std::mismatch(card_table, card_table + length, tree_table);
        if (card_at == card_table + length) return;
        const auto at = static_cast<std::uint32_t>(card_.table_start + (card_at - card_table));
        layout_difference("table",
                          "byte " + std::to_string(at) + " (" + slot_at(at) + ") is " + hex_byte(*card_at) +
                              " on the card, " + hex_byte(*tree_at) + " in the tree's layout",
                          at);
    }

    ImageData& image_;
    std::span<const std::uint8_t> head_;
    const CardModel& card_;
    const TreeLayout& layout_;
    const ScanPlatform& tree_;
    CardModel expected_;
    std::map<std::string, const LaidFile*> laid_;
    bool table_differs_ = false;
    std::vector<ContentJob> content_jobs_;
    std::vector<std::size_t> content_entries_;  // the entry of each job
    CardDiff diff_;
};

}  // namespace

bool CardDiff::same() const { return difference_count() == 0; }

std::size_t CardDiff::difference_count() const {
    std::size_t count = layout.size() + faults.size();
    for (const ComparedEntry& entry : entries) count += entry.differences.size();
    return count;
}

std::optional<CardDiff> diff_card(ImageData& image, std::span<const std::uint8_t> head, const CardModel& card,
                                  const TreeLayout& layout, const ScanPlatform& tree, std::string& error) {
    return Comparer(image, head, card, layout, tree).run(error);
}

}  // namespace talverin::cardimg
