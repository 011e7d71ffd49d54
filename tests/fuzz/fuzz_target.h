#pragma once
// What every fuzz target shares: the entry point libFuzzer calls, and a
// property that does not hold as a crash, so that libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace talverin::fuzz {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: property does not hold: %s\n", property);
    std::abort();
}

}  // namespace talverin::fuzz
