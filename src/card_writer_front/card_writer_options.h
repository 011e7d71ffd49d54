#pragma once
// The emulated card writer's options, the same in talverin-sim and
// talverin-device: its memory, a stall and ENQs it ignores.

#include <cstdint>

#include "device/card_writer.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace talverin {

class CardWriterOptions {
public:
    void add_to(CLI::App& app);
    // After the command line is parsed.
    void apply(CardWriterConfig& config) const;

private:
    std::uint64_t capacity_ = CardWriterConfig{}.capacity;
    std::uint64_t stall_after_bytes_ = 0;
    unsigned ignore_enq_ = 0;
    CLI::Option* stall_ = nullptr;
};

}  // namespace talverin
