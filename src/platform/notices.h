#pragma once
// Notices for the user beside the console: when the program refuses a tree
// or a file, the platform can say more than the DOS console does, such as
// the host's own path and the system's reason. The console text is never
// changed by them.

#include <cstdint>

#include "platform/dos_error.h"

namespace talverin {

class Notices {
public:
    virtual ~Notices() = default;
    // The listing of the directory named by the NUL-terminated DOS path
    // failed with `code` while its entries were there to be read.
    virtual void directory_unreadable(const char* dos_path, DosError code) = 0;
    // The DOS path, or the one of an entry below it, does not fit the
    // buffers DOS paths live in.
    virtual void path_too_long(const char* dos_path) = 0;
    // An operation on the file named by the DOS path failed with `code`.
    virtual void file_failed(const char* dos_path, DosError code) = 0;
    // The same, for a file whose request held its DOS path with a blank in
    // it: the request named only `kept`, the path after its last blank.
    virtual void file_path_cut(const char* dos_path, const char* kept, DosError code) = 0;
    // The image needs `image_bytes`; the card holds `capacity_bytes`.
    virtual void image_too_large(std::uint64_t image_bytes, std::uint64_t capacity_bytes) = 0;
    // No capacity was given, and the image needs `image_bytes`, more than
    // the largest card /Y can name holds (`largest_card_bytes`).
    virtual void image_beyond_largest_card(std::uint64_t image_bytes, std::uint64_t largest_card_bytes) = 0;
    // The table ran out after `entries` entries, while the scan was in the
    // directory named by the NUL-terminated DOS path; one directory alone
    // holds at most `most_entries`.
    virtual void too_many_entries(const char* dos_path, std::uint32_t entries, std::uint32_t most_entries) = 0;
};

}  // namespace talverin
