#pragma once
// The --help of the tools, wrapped to a terminal's 80 columns. CLI11 2.1
// pads the option column but writes each description, the program's
// description and the footer as one line however long.

#include <cstddef>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace talverin {

inline constexpr std::size_t HELP_WIDTH = 80;

// Breaks each line of `text` at blanks so that none runs past `width`
// columns when the text starts at column `column`; every line but the first
// is indented to `column`, and a line's own leading blanks indent its
// continuations too. A word longer than the room stands alone on its line.
std::string wrap_help_text(const std::string& text, std::size_t column, std::size_t width = HELP_WIDTH);

// Gives `app` the wrapping formatter, whose option column shows each
// option's type name as its metavar: every option that takes a value sets
// one that says what it takes (FILE, DIR, PORT, SECONDS), and its checks
// add none (text/option_checks.h). Subcommands take their parent's
// formatter when they are added, so this comes first.
void use_wrapped_help(CLI::App& app);

}  // namespace talverin
