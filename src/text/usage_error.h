#pragma once
// CLI11's refusals of a command line in the tools' own words, one line
// without the program's name: "unknown option: --bogus", "--card: no FILE
// given", "--serial and --listen cannot be given together". What a check
// of the tools' own refuses (text/option_checks.h) is already in their
// words and stays as it is; anything else CLI11 may say is passed on.

#include <optional>
#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace talverin {

// `app` is the one whose parse threw, which holds the words it left over.
std::string usage_error_text(const CLI::ParseError& error, const CLI::App& app);

// A tool's refusal of its command line on stderr: "PROGRAM: WHAT", shown
// escaped since it quotes the command line's words, then `usage`.
void tell_usage_error(const char* program, const std::string& what, const char* usage);

// Parses the command line: none to go on; else the status to end with,
// --help's or --version's after their text, or `refused` after the refusal
// told as tell_usage_error tells it.
std::optional<int> parse_or_refuse(CLI::App& app, int argc, char** argv, const char* program, const char* usage,
                                   int refused = 2);

}  // namespace talverin
