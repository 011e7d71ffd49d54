#pragma once
// Builds the DOS command tail from the words of a Linux command line.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace talverin {

// Gives the DOS form of a word that names an existing host file or
// directory, or none to pass the word unchanged.
using DosPathRewriter = std::function<std::optional<std::string>(const std::string& word)>;

// A leading blank, the words joined by single blanks; none when that is
// longer than a tail holds. Words containing "/" (but a lone "/") go
// through `rewrite` first, because "/" starts a switch.
std::optional<CommandTail> build_command_tail(const std::vector<std::string>& words,
                                              const DosPathRewriter& rewrite);

inline constexpr char MSG_COMMAND_LINE_TOO_LONG[] = "\a\n\rCommand line too long!$";

}  // namespace talverin
