#pragma once
// The directory listing through DOS: AH=4Eh and 4Fh, with the program's own
// DTA (AH=1Ah), so the PSP's command tail is never written over.

#include <array>

#include "platform/directory_listing.h"

namespace talverin::dos {

class DosListing final : public DirectoryListing {
public:
    std::optional<SearchMatch> find_first(const char* pattern, std::uint8_t mask) override;
    std::optional<SearchMatch> find_next() override;
    DosError find_error() const override { return error_; }

private:
    std::optional<SearchMatch> found(bool carry, std::uint16_t ax);

    std::array<std::uint8_t, 43> dta_{};
    DosError error_ = DOS_OK;
};

}  // namespace talverin::dos
