#pragma once
// The tree scan: writes the whole CardDirTable from the source directory,
// iteratively, with one listing open at a time and no stack, climbing back
// through the link entries of finished sub-tables.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/directory_listing.h"

namespace talverin {

struct Program;

// "\*.*" and its NUL, written behind the path of every listed directory.
inline constexpr std::size_t SEARCH_PATTERN_BYTES = 5;
// A file request carries at most this many path characters.
inline constexpr std::size_t MAX_FILE_PATH_LENGTH = 64;

// Returns the block position of the table's end.
std::uint16_t build_directory_table(Program& program);

void scan_directory(Program& program);
std::optional<SearchMatch> find_files(Program& program);
std::optional<SearchMatch> find_first_subdir(Program& program);
bool probe_directory(Program& program);
void append_dir_name(Program& program, std::uint16_t entry);
void open_subtable(Program& program, std::uint16_t entry);

}  // namespace talverin
