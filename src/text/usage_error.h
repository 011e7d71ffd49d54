#pragma once
// CLI11's refusals of a command line in the tools' own words, one line
// without the program's name: "unknown option: --bogus", "--card: no FILE
// given", "--serial and --listen cannot be given together". What a check
// of the tools' own refuses (text/option_checks.h) is already in their
// words and stays as it is; anything else CLI11 may say is passed on.

#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace talverin {

// `app` is the one whose parse threw, which holds the words it left over.
std::string usage_error_text(const CLI::ParseError& error, const CLI::App& app);

}  // namespace talverin
