#pragma once
// What a run left on the virtual PC that anyone could look at: the console,
// the card writer's card, wire and complaints, every port's registers and
// access counts, the break key, what the files and the disk were asked and
// the memory block released. Two runs that did the same leave the same.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/virtual_run.h"

namespace talverin::testing {

struct MachineSeen {
    std::string console;
    std::vector<std::uint8_t> card;
    bool card_complete = false;
    std::vector<std::uint8_t> wire;
    std::vector<std::string> device_violations;
    // One line per port: its registers, its reads and writes.
    std::string ports;
    std::string break_key;
    std::string files;
    std::vector<std::string> patterns;
    std::vector<std::uint16_t> released_blocks;
};

MachineSeen machine_seen(VirtualRun& run);

// Expects each part of `seen` to be `reference`'s, naming the part.
void expect_same_machine(const MachineSeen& seen, const MachineSeen& reference);

// Byte runs equal, or where they first differ.
::testing::AssertionResult same_bytes(const std::vector<std::uint8_t>& seen,
                                      const std::vector<std::uint8_t>& reference);

}  // namespace talverin::testing
