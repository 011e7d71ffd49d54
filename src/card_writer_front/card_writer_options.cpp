#include "card_writer_front/card_writer_options.h"

#include <CLI/CLI.hpp>
#include <map>
#include <string>

namespace talverin {

void CardWriterOptions::add_to(CLI::App& app) {
    // K, M and G only, as the help says; CLI11's size reader would also take
    // B, KB, KiB and T to E, which the help does not name.
    const std::map<std::string, std::uint64_t> suffixes{
        {"K", std::uint64_t{1} << 10}, {"M", std::uint64_t{1} << 20}, {"G", std::uint64_t{1} << 30}};
    // Image offsets are 32-bit: a larger memory could never be filled.
    app.add_option("--card-capacity", capacity_,
                   "the card writer's memory in bytes, from 1 to 4G, with the suffix K, M or G (either case) "
                   "for 1024, 1024^2 or 1024^3; a unit placed beyond it is refused")
        ->transform(CLI::AsNumberWithUnit(suffixes, CLI::AsNumberWithUnit::CASE_INSENSITIVE).description(""))
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 32).description(""))
        ->type_name("BYTES")
        ->default_str("64M");
    stall_ = app.add_option("--stall-after-bytes", stall_after_bytes_, "the device stops answering after its Nth byte")
                 ->type_name("N");
    app.add_option("--ignore-enq", ignore_enq_, "the device ignores the first N ENQs")
        ->type_name("N")
        ->capture_default_str();
}

void CardWriterOptions::apply(CardWriterConfig& config) const {
    config.ignore_enqs = ignore_enq_;
    config.capacity = static_cast<std::size_t>(capacity_);
    if (stall_ != nullptr && *stall_) config.stall_after_bytes = stall_after_bytes_;
}

}  // namespace talverin
