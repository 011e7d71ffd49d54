#include "talverin/command_line_hints.h"

#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>

#include "text/shown_bytes.h"

namespace talverin {
namespace {

constexpr const char* HELP_WORDS[] = {"-h", "-H", "-help", "--help", "-?", "/?", "-usage", "--usage"};
constexpr const char* VERSION_WORDS[] = {"-V", "-v", "-version", "--version"};

bool one_of(const std::string& word, const auto& list) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "T:1", "Y:512K", "C1", "A": what a switch's letter and value look like;
// one character alone is too short to be a name.
bool switch_like(const std::string& segment) {
    if (segment.find(':') != std::string::npos) return true;
    if (segment.size() == 1) return true;
    return segment.size() == 2 && std::isalpha(static_cast<unsigned char>(segment[0])) != 0 &&
           std::isdigit(static_cast<unsigned char>(segment[1])) != 0;
}

// A word beginning with "/" whose parts are names, not switches.
bool path_like(const std::string& word) {
    if (word.size() < 2 || word[0] != '/') return false;
    std::size_t start = 1;
    while (start <= word.size()) {
        std::size_t end = word.find('/', start);
        if (end == std::string::npos) end = word.size();
        if (end > start && !switch_like(word.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// A word with a "/" in it that names nothing here: a Linux path mistyped,
// which the DOS command line read as text and switches. A word beginning
// with "/" counts only when a part of it is a name; one beginning with a
// name is a relative path whatever follows.
bool missing_path(const std::string& word) {
    struct stat node {};
    if (word.find('/') == std::string::npos || lstat(word.c_str(), &node) == 0) return false;
    return word[0] == '/' ? path_like(word) : true;
}

// The name before the first "/" of a relative word, which the parser took
// as positional text.
bool leading_name_missing(const std::string& word) {
    const std::size_t slash = word.find('/');
    if (slash == 0 || slash == std::string::npos) return false;
    struct stat node {};
    return lstat(word.substr(0, slash).c_str(), &node) != 0;
}

bool has_blank(const std::string& word) {
    return word.find_first_of(" \t") != std::string::npos;
}

std::string without_blanks(const std::string& word) {
    std::string kept;
    std::copy_if(word.begin(), word.end(), std::back_inserter(kept), [](char c) { return c != ' ' && c != '\t'; });
    return kept;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

std::string shell_word(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    });
    if (plain) return word;
    // A byte the terminal must not see raw: bash's $'...' reads the shown
    // form's escapes (\e, \n, \xHH, \\) back to the bytes.
    std::string without_backslashes = word;
    std::erase(without_backslashes, '\\');
    if (shown_bytes(without_backslashes) != without_backslashes) {
        std::string text = "$'";
        for (const char c : shown_bytes(word)) {
            if (c == '\'') text += '\\';
            text += c;
        }
        return text + "'";
    }
    std::string text = "'";
    for (const char c : word) {
        if (c == '\'') {
            text += "'\\''";
        } else {
            text += c;
        }
    }
    return text + "'";
}

CommandLineHints::CommandLineHints(std::string program, std::vector<std::string> words, DosPathRewriter rewrite)
    : program_(std::move(program)), words_(std::move(words)), rewrite_(std::move(rewrite)) {}

std::string CommandLineHints::port_advice(const std::string& device) const {
    struct stat node {};
    const bool parallel = base_name(device).starts_with("parport") ||
                          (stat(device.c_str(), &node) == 0 && S_ISCHR(node.st_mode) && major(node.st_rdev) == PP_MAJOR);
    // The slot a port switch on the line names, else the first.
    char slot = '1';
    const char letter = parallel ? 'P' : 'C';
    for (const std::string& word : words_) {
        for (std::size_t i = 0; i + 2 < word.size(); ++i) {
            const char digit = word[i + 2];
            if (word[i] == '/' && std::toupper(static_cast<unsigned char>(word[i + 1])) == letter && digit >= '1' &&
                digit <= '4') {
                slot = digit;
            }
        }
    }
    // Appended piece by piece: GCC 12 at -O2 takes a literal joined in
    // front of a temporary for an overlapping copy (a bogus -Wrestrict).
    std::string advice = "the card writer's port is named in the environment, not on the command line: ";
    advice += parallel ? "TALVERIN_LPT" : "TALVERIN_COM";
    advice += slot;
    advice += '=';
    advice += shell_word(device);
    advice += ' ';
    advice += shell_word(program_);
    for (const std::string& word : words_) {
        if (word == device) continue;
        advice += ' ';
        advice += shell_word(word);
    }
    return advice;
}

std::string CommandLineHints::image_first(std::size_t at) const {
    // The option and the word it names, then the rest in their order.
    const bool joined = words_[at] != "--image";
    const std::size_t named = joined || at + 1 >= words_.size() ? at : at + 1;
    std::string command = shell_word(program_);
    // Appended a piece at a time: g++ 12 at -O3 warns falsely on " " + word.
    const auto add = [&command](const std::string& word) {
        command += ' ';
        command += shell_word(word);
    };
    for (std::size_t i = at; i <= named; ++i) add(words_[i]);
    for (std::size_t i = 0; i < words_.size(); ++i) {
        if (i < at || i > named) add(words_[i]);
    }
    return command;
}

std::vector<std::string> CommandLineHints::standing() const {
    std::vector<std::string> hints;
    for (std::size_t index = 0; index < words_.size(); ++index) {
        const std::string& word = words_[index];
        if (one_of(word, HELP_WORDS)) {
            hints.push_back(word + " is no option here, the command line is the DOS program's; for help run: " +
                            shell_word(program_) + " --help");
            continue;
        }
        if (one_of(word, VERSION_WORDS)) {
            hints.push_back(word + " is no option here, the command line is the DOS program's; for the version run: " +
                            shell_word(program_) + " --version");
            continue;
        }
        if (index > 0 && (word == "--image" || word.starts_with("--image="))) {
            hints.push_back("--image is talverin's own option only as the first word, elsewhere it is the DOS "
                            "program's text; run: " + image_first(index));
            continue;
        }
        struct stat node {};
        if (!word.empty() && stat(word.c_str(), &node) == 0 && S_ISCHR(node.st_mode)) {
            hints.push_back(shown_bytes(word) + " is a device, not a source directory; " + port_advice(word));
            continue;
        }
        const bool handed_over_whole = word.find('/') != std::string::npos && rewrite_ && rewrite_(word);
        if (has_blank(word) && word[0] != '/' && !handed_over_whole) {
            std::string hint = quoted(shown_bytes(word)) + " reached the program as " + shown_bytes(without_blanks(word)) +
                               ": the DOS command line drops blanks; ";
            const std::string here = "./" + word;
            const auto dos_form = rewrite_ ? rewrite_(here) : std::nullopt;
            if (dos_form) {
                hint += "give it as " + shell_word(here) + ", which is handed over in its DOS form (" + *dos_form +
                        "), or use a name without blanks";
            } else {
                hint += "use a name without blanks, or a symbolic link without them to the directory";
            }
            hints.push_back(hint);
        }
    }
    return hints;
}

void CommandLineHints::tell_standing(std::ostream& out) {
    if (standing_told_) return;
    standing_told_ = true;
    for (const std::string& hint : standing()) out << "talverin: hint: " << hint << "\n";
    out << std::flush;
}

std::string CommandLineHints::missing_path_hint(const std::string& word) const {
    std::string hint = shown_bytes(word) + " names nothing on this host, so it was read as switches (a / begins one); ";
    if (word.starts_with("/dev/")) {
        hint += "is the device plugged in? " + port_advice(word);
    } else {
        hint += "a Linux path is handed over as a path only when it exists";
    }
    return hint;
}

void CommandLineHints::tell_refused(std::ostream& out, std::size_t refused) {
    if (refused >= words_.size() || !missing_path(words_[refused])) return;
    out << "talverin: hint: " << missing_path_hint(words_[refused]) << "\n" << std::flush;
}

void CommandLineHints::tell_missing_paths(std::ostream& out) {
    for (const std::string& word : words_) {
        if (missing_path(word) && leading_name_missing(word)) {
            out << "talverin: hint: " << missing_path_hint(word) << "\n";
        }
    }
    out << std::flush;
}

}  // namespace talverin
