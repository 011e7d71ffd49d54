#include "dos_listing.h"

#include "platform/dos/dos_call.h"

namespace talverin::dos {
namespace {

// The DTA after a find: attribute, time, date, size, NUL-terminated name.
constexpr std::size_t DTA_ATTRIBUTE = 0x15;
constexpr std::size_t DTA_TIME = 0x16;
constexpr std::size_t DTA_DATE = 0x18;
constexpr std::size_t DTA_SIZE = 0x1A;
constexpr std::size_t DTA_NAME = 0x1E;

std::uint16_t word_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::optional<SearchMatch> DosListing::find_first(const char* pattern, std::uint8_t mask) {
    Registers dta{.ax = 0x1A00, .dx = near_offset(dta_.data())};
    int21(dta);
    Registers r{.ax = 0x4E00, .cx = mask, .dx = near_offset(pattern)};
    const bool carry = int21(r);
    return found(carry, r.ax);
}

std::optional<SearchMatch> DosListing::find_next() {
    Registers dta{.ax = 0x1A00, .dx = near_offset(dta_.data())};
    int21(dta);
    Registers r{.ax = 0x4F00};
    const bool carry = int21(r);
    return found(carry, r.ax);
}

std::optional<SearchMatch> DosListing::found(bool carry, std::uint16_t ax) {
    if (carry) {
        error_ = ax;
        return std::nullopt;
    }
    error_ = DOS_OK;
    SearchMatch match;
    match.attribute = dta_[DTA_ATTRIBUTE];
    match.time = word_at(&dta_[DTA_TIME]);
    match.date = word_at(&dta_[DTA_DATE]);
    match.size = static_cast<std::uint32_t>(word_at(&dta_[DTA_SIZE])) |
                 static_cast<std::uint32_t>(word_at(&dta_[DTA_SIZE + 2])) << 16;
    for (std::size_t i = 0; i + 1 < match.name.size() && dta_[DTA_NAME + i] != 0; ++i) {
        match.name[i] = static_cast<char>(dta_[DTA_NAME + i]);
    }
    return match;
}

}  // namespace talverin::dos
