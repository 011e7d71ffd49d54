#pragma once
// The examples/ tree sent from its parent directory, and broken off inside
// its third file: where that is on the wire, and what the console shows.

#include <cstddef>
#include <string>

#include "support/console_texts.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {

// Bytes the card writer has taken by then: inside the data of
// examples/DOCS/FILLER.DAT, whose unit spans wire bytes 148 to 3,204.
inline constexpr std::size_t INSIDE_FILLER_UNIT = 1'000;

inline const std::string CONSOLE_BROKEN_IN_FILLER =
    BANNER + DETECTING + UNIT + "\n\rexamples\\CARD.INI" + UNIT + UNIT + "\n\rexamples\\README.TXT" + UNIT + UNIT +
    "\n\rexamples\\DOCS\\FILLER.DAT" + UNIT + BREAK;

// The hosted program sending examples/ to a card writer on the pty as COM1.
inline SpawnedChild send_examples_over(const PtyPair& pty) {
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    return SpawnedChild(built_program("talverin-on-pty"), {"examples"}, options);
}

}  // namespace talverin::testing
