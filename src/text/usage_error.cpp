#include "text/usage_error.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <regex>
#include <vector>

#include "text/shown_bytes.h"

namespace talverin {
namespace {

bool is_option_word(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// The words left over, in the order given: CLI11's message lists them
// backwards.
std::string extras_text(const std::vector<std::string>& words) {
    std::string listed;
    std::size_t options = 0;
    for (const std::string& word : words) {
        if (!listed.empty()) listed += ' ';
        listed += word;
        options += is_option_word(word);
    }
    if (words.size() == 1) return (options == 1 ? "unknown option: " : "one argument too many: ") + listed;
    if (options == words.size()) return "unknown options: " + listed;
    if (options == 0) return "too many arguments: " + listed;
    return "unknown options and arguments: " + listed;
}

// The first rule whose pattern matches all of `what`, with its groups put
// in; none: `what` as it is.
struct Rewording {
    const char* pattern;
    const char* words;
};

std::string reworded(const std::string& what, std::initializer_list<Rewording> rules) {
    for (const Rewording& rule : rules) {
        const std::regex pattern(rule.pattern);
        std::smatch match;
        if (std::regex_match(what, match, pattern)) return match.format(rule.words);
    }
    return what;
}

}  // namespace

std::string usage_error_text(const CLI::ParseError& error, const CLI::App& app) {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> words = app.remaining(true);
        if (!words.empty()) return extras_text(words);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        return reworded(what, {
                                  {"(.+): [0-9]+ required (.+) missing", "$1: no $2 given"},
                                  {"(.+): [0-9]+ required  missing", "$1: no value given"},
                                  {"(.+): At Most ([0-9]+) required but received ([0-9]+)",
                                   "$1 takes at most $2 values, not $3"},
                                  {"(.+): At least ([0-9]+) required but received ([0-9]+)",
                                   "$1 takes at least $2 values, not $3"},
                                  {"Expected exactly ([0-9]+) arguments to (.+), got ([0-9]+)",
                                   "$2 takes $1 values, not $3"},
                                  {"(.+) was given a disallowed flag override", "$1 takes no value"},
                              });
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        return reworded(what, {
                                  {"A subcommand is required", "no command given"},
                                  {"(.+) is required", "no $1 given"},
                              });
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        return reworded(what, {{"(.+) excludes (.+)", "$1 and $2 cannot be given together"}});
    }
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
        return reworded(what, {{"(.+) requires (.+)", "$1 needs $2 as well"}});
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        return reworded(what, {
                                  {"Could not convert: (.+) = (.*)", "$1: not a value it takes: $2"},
                                  {"(.+): too many inputs for a flag", "$1 takes no value"},
                                  {"(.+): Should be true/false or a number", "$1: not true, false or a number"},
                                  {"The value (.*) is not an allowed value for (.+)", "$2: not a value it takes: $1"},
                              });
    }
    return what;
}

void tell_usage_error(const char* program, const std::string& what, const char* usage) {
    std::cerr << program << ": " << shown_bytes(what) << "\n" << usage << "\n";
}

std::optional<int> parse_or_refuse(CLI::App& app, int argc, char** argv, const char* program, const char* usage,
                                   int refused) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        tell_usage_error(program, usage_error_text(e, app), usage);
        return refused;
    }
    return std::nullopt;
}

}  // namespace talverin
