#include "card_writer_front/card_writer_options.h"

#include <CLI/CLI.hpp>
#include <limits>
#include <string>

#include "text/option_checks.h"

namespace talverin {

namespace {

// Image offsets are 32-bit: a larger memory could never be filled.
constexpr std::uint64_t LARGEST_CAPACITY = std::uint64_t{1} << 32;

// Digits with K, M or G (either case) for 1024, 1024^2 or 1024^3, and no
// other suffix (KB, KiB, T): the help names these alone. Written back as
// the number of bytes, which CLI11 then takes.
std::string capacity_in_bytes(std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const std::string suffix = text.substr(digits);
    unsigned shift = 0;
    if (suffix == "K" || suffix == "k") {
        shift = 10;
    } else if (suffix == "M" || suffix == "m") {
        shift = 20;
    } else if (suffix == "G" || suffix == "g") {
        shift = 30;
    } else if (!suffix.empty()) {
        digits = 0;
    }
    if (digits == 0) return "not a number of bytes, with K, M or G if any: " + text;
    // More than 11 digits is beyond 4G before any suffix.
    const std::uint64_t number = digits > 11 ? LARGEST_CAPACITY + 1 : std::stoull(text.substr(0, digits));
    const std::uint64_t bytes = number > LARGEST_CAPACITY ? number : number << shift;
    if (bytes < 1 || bytes > LARGEST_CAPACITY) return "not from 1 byte to 4G: " + text;
    text = std::to_string(bytes);
    return "";
}

}  // namespace

void CardWriterOptions::add_to(CLI::App& app) {
    app.add_option("--card-capacity", capacity_,
                   "the card writer's memory in bytes, from 1 to 4G, with the suffix K, M or G (either case) "
                   "for 1024, 1024^2 or 1024^3; a unit placed beyond it is refused")
        ->transform(CLI::Validator(capacity_in_bytes, ""))
        ->type_name("BYTES")
        ->default_str("64M");
    stall_ = app.add_option("--stall-after-bytes", stall_after_bytes_, "the device stops answering after its Nth byte")
                 ->check(whole_number_check())
                 ->type_name("N");
    app.add_option("--ignore-enq", ignore_enq_, "the device ignores the first N ENQs")
        ->check(whole_number_check(std::numeric_limits<unsigned>::max()))
        ->type_name("N")
        ->capture_default_str();
}

void CardWriterOptions::apply(CardWriterConfig& config) const {
    config.ignore_enqs = ignore_enq_;
    config.capacity = static_cast<std::size_t>(capacity_);
    if (stall_ != nullptr && *stall_) config.stall_after_bytes = stall_after_bytes_;
}

}  // namespace talverin
