/*
 * Reads the kernel's lock list and picks out the processes holding a flock on one file. flock_pids
 * loads the text and flock_pids_in goes through it line by line, splitting each into words and
 * comparing device and inode with the node's. Lines that do not parse are passed over.
 */
#include "platform/hosted/proc_locks.h"

#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

namespace talverin {
namespace {

// The words are views into the line, so its text must outlive them.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

template <class Number>
std::optional<Number> number_of(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be a number: an empty one, "12x" and a value too large for the type
    // all give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "MAJ:MIN:INODE", the device numbers in hex as the kernel prints them.
bool names_file(std::string_view where, const struct stat& node) {
    const std::size_t first = where.find(':');
    // With no first colon the second stays npos, so one test covers both.
    const std::size_t second = first == std::string_view::npos ? first : where.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const auto major_number = number_of<unsigned>(where.substr(0, first), 16);
    const auto minor_number = number_of<unsigned>(where.substr(first + 1, second - first - 1), 16);
    const auto inode = number_of<unsigned long long>(where.substr(second + 1), 10);
    // "00:1b:3" is major 0, minor 27, inode 3.
    return major_number && minor_number && inode && makedev(*major_number, *minor_number) == node.st_dev &&
           *inode == static_cast<unsigned long long>(node.st_ino);
}

}  // namespace

std::vector<pid_t> flock_pids_in(std::string_view text, const struct stat& node) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1b:3 0 EOF"; a waiter's line has
    // "->" after the number.
    std::vector<pid_t> pids;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::vector<std::string_view> words = words_of(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // In a waiter's line "->" is the second word, so this test drops it too.
        if (words.size() < 6 || words[1] != "FLOCK") continue;
        const auto pid = number_of<long long>(words[4], 10);
        if (!pid || !names_file(words[5], node)) continue;
        // A PID that is not positive or does not fit is kept as 0, so the caller still learns that
        // a lock exists.
        pids.push_back(*pid > 0 && *pid <= 0x7FFFFFFF ? static_cast<pid_t>(*pid) : 0);
    }
    return pids;
}

std::vector<pid_t> flock_pids(const std::string& proc_root, const struct stat& node) {
    std::ifstream locks(proc_root + "/locks");
    // A file that cannot be opened gives empty text, and so no PIDs.
    const std::string text{std::istreambuf_iterator<char>(locks), std::istreambuf_iterator<char>()};
    return flock_pids_in(text, node);
}

}  // namespace talverin
