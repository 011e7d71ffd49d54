#pragma once
// On DOS the console is all the user has: no notices beside it.

#include "platform/notices.h"

namespace talverin::dos {

class DosNotices final : public Notices {
public:
    void directory_unreadable(const char*, DosError) override {}
    void path_too_long(const char*) override {}
    void file_failed(const char*, DosError) override {}
    void file_path_cut(const char*, const char*, DosError) override {}
    void image_too_large(std::uint64_t, std::uint64_t) override {}
    void image_beyond_largest_card(std::uint64_t, std::uint64_t) override {}
    void too_many_entries(const char*, std::uint32_t, std::uint32_t) override {}
};

}  // namespace talverin::dos
