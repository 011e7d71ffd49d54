#pragma once
// Directory listing: find_first / find_next over one cursor.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/dos_error.h"

namespace talverin {

inline constexpr std::uint8_t ATTR_READ_ONLY = 0x01;
inline constexpr std::uint8_t ATTR_HIDDEN = 0x02;
inline constexpr std::uint8_t ATTR_SYSTEM = 0x04;
inline constexpr std::uint8_t ATTR_VOLUME_LABEL = 0x08;
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_ARCHIVE = 0x20;

struct SearchMatch {
    std::uint8_t attribute = 0;
    std::uint16_t time = 0;  // bits 0-4 seconds/2, 5-10 minutes, 11-15 hours
    std::uint16_t date = 0;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
    std::uint32_t size = 0;  // 0 for a subdirectory
    std::array<char, 13> name{};  // 8.3 name, NUL-terminated
    // The host file is 4 GiB or more, so `size` cannot describe it. DOS has
    // no such files; a host listing flags them instead of truncating.
    bool size_too_large = false;
};

// A listing that gave none with `code` failed on a directory that is there:
// its entries are unknown, not absent.
inline bool listing_unreadable(DosError code) {
    return code != DOS_OK && code != DOS_NO_MORE_FILES && code != DOS_FILE_NOT_FOUND && code != DOS_PATH_NOT_FOUND;
}

class DirectoryListing {
public:
    virtual ~DirectoryListing() = default;
    // Starts a new listing of the NUL-terminated pattern (a path whose last
    // component may hold wildcards), abandoning any earlier one. Any failure
    // counts as no match.
    virtual std::optional<SearchMatch> find_first(const char* pattern, std::uint8_t mask) = 0;
    virtual std::optional<SearchMatch> find_next() = 0;
    // Why the latest find_first or find_next gave none, as DOS sets it:
    // DOS_NO_MORE_FILES or DOS_FILE_NOT_FOUND when nothing (more) matched,
    // DOS_PATH_NOT_FOUND when the directory is not there, any other code
    // when it is there but could not be read.
    virtual DosError find_error() const = 0;
};

}  // namespace talverin
