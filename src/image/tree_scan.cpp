#include "image/tree_scan.h"

#include <algorithm>

#include "run/program.h"
#include "image/dir_entry.h"
#include "image/little_endian.h"
#include "image/scan_refusals.h"
#include "image/search_masks.h"

namespace talverin {

namespace {

// The NUL is part of the pattern, so copying it behind a directory's path also terminates the
// search string.
constexpr char SEARCH_PATTERN[SEARCH_PATTERN_BYTES] = {'\\', '*', '.', '*', '\0'};

// Every entry is followed, sooner or later, by its table's terminator, so
// an entry is taken only while both still fit.
void take_entry(Program& program, const SearchMatch& match) {
    ScanState& scan = program.scan;
    if (scan.write_pos + CARD_ENTRY_SIZE + TABLE_TERMINATOR_SIZE > CARD_BLOCK_SIZE) {
        refuse_too_many_entries(program);
    }
    make_entry(program.image, match, scan.write_pos);
    scan.write_pos = static_cast<std::uint16_t>(scan.write_pos + CARD_ENTRY_SIZE);
    ++scan.entries_taken;
}

// The component goes into a local buffer because path_buffer still holds the directory's search
// pattern, which find_first_subdir uses after the files.
void take_file(Program& program, const SearchMatch& match) {
    const std::uint16_t position = program.scan.write_pos;
    take_entry(program, match);
    char component[MAX_COMPONENT_LENGTH];
    const std::uint8_t length = entry_component(program.image.at(position), component);
    if (match.size_too_large) refuse_large_file(program, program.scan.entry_end, component, length);
    if (program.scan.entry_end + length > MAX_FILE_PATH_LENGTH) {
        refuse_long_path(program, program.scan.entry_end, component, length);
    }
}

// An empty subdirectory has no sub-table; its offset only records where
// the table stood when it was found empty.
void mark_empty(Program& program, std::uint16_t entry) {
    std::uint8_t* slot = program.image.at(entry);
    write_le32(slot + ENTRY_OFFSET, to_image_offset(program.image, program.scan.write_pos));
    // Size 0 is what marks a directory as empty, both for is_open_subtable and for the placement
    // walk.
    write_le32(slot + ENTRY_SIZE, 0);
    // Takes the directory's name off the path again.
    program.scan.entry_end = program.scan.dir_end;
}

void open_or_mark_empty(Program& program, std::uint16_t entry) {
    if (probe_directory(program)) {
        open_subtable(program, entry);
    } else {
        mark_empty(program, entry);
    }
}

// Valid once open_or_mark_empty has dealt with the entry; until then the field holds the size the
// listing gave.
bool is_open_subtable(const Program& program, std::uint16_t entry) {
    return read_le32(program.image.at(entry) + ENTRY_SIZE) != 0;
}

// A directory that is there but cannot be read would otherwise go to the
// card as empty, its files lost without a word.
void refuse_if_unreadable(Program& program) {
    const DosError code = program.platform.listing.find_error();
    if (listing_unreadable(code)) refuse_unreadable_directory(program, program.scan.entry_end, code);
}

}  // namespace

// Searches the directory whose path ends at entry_end. The length check matters for the starting
// path; append_dir_name has already made the same check for subdirectories.
std::optional<SearchMatch> find_files(Program& program) {
    const std::uint8_t end = program.scan.entry_end;
    if (end + SEARCH_PATTERN_BYTES > PATH_BUFFER_SIZE) refuse_long_path(program, end, nullptr, 0);
    std::copy_n(SEARCH_PATTERN, SEARCH_PATTERN_BYTES, program.path_buffer.begin() + end);
    auto match = program.platform.listing.find_first(program.path_buffer.data(), FILE_SEARCH_MASK);
    if (!match) refuse_if_unreadable(program);
    return match;
}

// Relies on find_files having just left the path and pattern in path_buffer. Matches without the
// directory attribute are passed over, as are names that begin with a dot.
std::optional<SearchMatch> find_first_subdir(Program& program) {
    DirectoryListing& listing = program.platform.listing;
    auto match = listing.find_first(program.path_buffer.data(), DIR_SEARCH_MASK);
    if (!match) refuse_if_unreadable(program);
    while (match && ((match->attribute & ATTR_DIRECTORY) == 0 || match->name[0] == '.')) {
        match = listing.find_next();
    }
    return match;
}

// The second search runs only when there are no files. Either one leaves the listing partway
// through, so scan_directory starts its own searches afresh.
bool probe_directory(Program& program) {
    return find_files(program) || find_first_subdir(program);
}

// Writes one table, files first and subdirectories behind them. Two files and one subdirectory
// from position 32 fill 32, 64 and 96; the terminator takes 128 to 143, write_pos becomes 144 and
// first_subdir is 96.
void scan_directory(Program& program) {
    ScanState& scan = program.scan;
    DirectoryListing& listing = program.platform.listing;
    const std::uint16_t start = scan.write_pos;

    for (auto match = find_files(program); match; match = listing.find_next()) take_file(program, *match);

    scan.subdir_count = 0;
    scan.first_subdir = NO_ENTRY;
    // "." and ".." come first in a listing, so only the first match needs
    // the name test.
    if (auto match = find_first_subdir(program)) {
        scan.first_subdir = scan.write_pos;
        do {
            if ((match->attribute & ATTR_DIRECTORY) != 0) {
                take_entry(program, *match);
                ++scan.subdir_count;
            }
        } while ((match = listing.find_next()));
    }

    // An empty directory gets no terminator; open_subtable recognises it by the unmoved write_pos.
    if (scan.write_pos != start) {
        std::fill_n(program.image.at(scan.write_pos), TABLE_TERMINATOR_SIZE, std::uint8_t{0});
        scan.write_pos = static_cast<std::uint16_t>(scan.write_pos + TABLE_TERMINATOR_SIZE);
    }
}

void append_dir_name(Program& program, std::uint16_t entry) {
    ScanState& scan = program.scan;
    char component[MAX_COMPONENT_LENGTH];
    const std::uint8_t length = entry_component(program.image.at(entry), component);
    // The directory must still take its own search pattern.
    if (scan.entry_end + length + SEARCH_PATTERN_BYTES > PATH_BUFFER_SIZE) {
        refuse_long_path(program, scan.entry_end, component, length);
    }
    // dir_end now marks the parent's path and entry_end the directory's own. Adding "\B" to "C:\A"
    // gives 4 and 6.
    scan.dir_end = scan.entry_end;
    std::copy_n(component, length, program.path_buffer.begin() + scan.dir_end);
    scan.entry_end = static_cast<std::uint8_t>(scan.dir_end + length);
}

// Writes the link slot, joins it and the directory's entry by offsets in both directions, and
// scans the directory right behind it. The entry's size is set last, as it is known only after the
// scan.
void open_subtable(Program& program, std::uint16_t entry) {
    ScanState& scan = program.scan;
    CardImage& image = program.image;
    if (scan.write_pos + CARD_LINK_SIZE > CARD_BLOCK_SIZE) refuse_too_many_entries(program);

    const std::uint16_t link = scan.write_pos;
    std::uint8_t* link_slot = image.at(link);
    link_slot[LINK_MARK_BYTE] = LINK_MARK;
    write_le32(link_slot + LINK_PARENT_ENTRY, to_image_offset(image, entry));
    write_le32(image.at(entry) + ENTRY_OFFSET, to_image_offset(image, link));
    scan.write_pos = static_cast<std::uint16_t>(scan.write_pos + CARD_LINK_SIZE);

    scan_directory(program);

    // The directory changed since the probe: a sub-table of a link entry
    // alone would break the walk, so it becomes an empty subdirectory.
    if (scan.write_pos == link + CARD_LINK_SIZE) {
        // The link slot is cleared and its space given back, so the next sub-table starts at the
        // same position.
        std::fill_n(link_slot, CARD_LINK_SIZE, std::uint8_t{0});
        scan.write_pos = link;
        mark_empty(program, entry);
        return;
    }
    // Counts the link, the entries and the terminator: a single file gives 32 + 32 + 16 = 80.
    write_le32(image.at(entry) + ENTRY_SIZE, static_cast<std::uint32_t>(scan.write_pos - link));
}

std::uint16_t build_directory_table(Program& program) {
    ScanState& scan = program.scan;
    CardImage& image = program.image;
    // Must come before the scan, because the offsets written into links and entries include it.
    image.reserved_size = reserved_size_of(image);
    scan.write_pos = TABLE_START;
    scan.root_end = scan.dir_end = scan.entry_end = program.source_path_length;
    scan.current_entry = NO_ENTRY;

    scan_directory(program);

    enum class Step { DESCEND, NEXT_SIBLING, CLIMB, COMPLETE };
    Step step = Step::DESCEND;
    while (step != Step::COMPLETE) {
        switch (step) {
            case Step::DESCEND:
                // subdir_count and first_subdir belong to the directory scanned last, the root or
                // the sub-table just opened.
                if (scan.subdir_count != 0) {
                    scan.current_entry = scan.first_subdir;
                    append_dir_name(program, scan.current_entry);
                    open_or_mark_empty(program, scan.current_entry);
                    // An opened sub-table's scan results lead the next descent.
                    if (!is_open_subtable(program, scan.current_entry)) step = Step::NEXT_SIBLING;
                } else {
                    // Without subdirectories the root is finished at once; any other directory
                    // hands over to the entry behind it.
                    step = scan.current_entry == NO_ENTRY ? Step::COMPLETE : Step::NEXT_SIBLING;
                }
                break;
            case Step::NEXT_SIBLING:
                scan.current_entry = static_cast<std::uint16_t>(scan.current_entry + CARD_ENTRY_SIZE);
                // Subdirectories are the last entries of a table, so the slot behind one is either
                // another subdirectory or the terminator.
                if (image.block[scan.current_entry] == 0x00) {
                    step = Step::CLIMB;
                    break;
                }
                // Drops the previous sibling's name, so that the next one is added to the parent's
                // path.
                scan.entry_end = scan.dir_end;
                append_dir_name(program, scan.current_entry);
                open_or_mark_empty(program, scan.current_entry);
                if (is_open_subtable(program, scan.current_entry)) step = Step::DESCEND;
                break;
            // Steps back from the terminator to the table's link slot. Reaching TABLE_START
            // without finding one means this was the root table, and the scan is complete.
            case Step::CLIMB: {
                std::uint16_t slot = scan.current_entry;
                step = Step::COMPLETE;
                while (slot != TABLE_START) {
                    slot = static_cast<std::uint16_t>(slot - CARD_ENTRY_SIZE);
                    if (image.block[slot] == LINK_MARK) {
                        scan.current_entry = to_block_position(image, read_le32(image.at(slot) + LINK_PARENT_ENTRY));
                        // dir_end covered the finished directory itself. With "C:\A\B" done it
                        // goes from 6 to 4, the path in which B's siblings are named.
                        scan.dir_end = static_cast<std::uint8_t>(
                            scan.dir_end - entry_component_length(image.at(scan.current_entry)));
                        step = Step::NEXT_SIBLING;
                        break;
                    }
                }
                break;
            }
            case Step::COMPLETE:
                break;
        }
    }

    // An unmoved position means that the root scan wrote no entry at all.
    if (scan.write_pos == TABLE_START) refuse_no_files(program);
    return scan.write_pos;
}

}  // namespace talverin
