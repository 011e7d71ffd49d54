#pragma once
// Something the harness cannot go on from: a call it does not serve, a
// fault of the emulated CPU, a program that never ends.

#include <stdexcept>

namespace talverin::testing {

struct HarnessFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace talverin::testing
