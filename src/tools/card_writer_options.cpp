#include "tools/card_writer_options.h"

#include <CLI/CLI.hpp>

namespace talverin {

void CardWriterOptions::add_to(CLI::App& app) {
    // Image offsets are 32-bit: a larger memory could never be filled.
    app.add_option("--card-capacity", capacity_,
                   "the card writer's memory in bytes (K, M: 1024s); a unit placed beyond it is refused")
        ->transform(CLI::AsSizeValue(false).description(""))
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 32).description(""))
        ->type_name("BYTES")
        ->capture_default_str();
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
