#include "platform/linux/host_notices.h"

#include <cstring>

#include "text/shown_bytes.h"

namespace talverin {

const char* dos_error_words(DosError code) {
    switch (code) {
        case DOS_INVALID_FUNCTION: return "invalid function";
        case DOS_FILE_NOT_FOUND: return "file not found";
        case DOS_PATH_NOT_FOUND: return "path not found";
        case DOS_TOO_MANY_OPEN_FILES: return "too many open files";
        case DOS_ACCESS_DENIED: return "access denied";
        case DOS_INVALID_HANDLE: return "invalid handle";
        case DOS_LENGTH_CHANGED: return "invalid format";
        case DOS_INVALID_ACCESS: return "invalid access";
        case DOS_NO_MORE_FILES: return "no more files";
        case DOS_SEEK_ERROR: return "seek error";
        case DOS_READ_FAULT: return "read fault";
        default: return "general failure";
    }
}

namespace {

// The serial link runs at 38400 baud, 8N1: ten bits a byte, and every byte
// waits for its ACK of ten more.
constexpr std::uint64_t SERIAL_BOUND_BYTES_PER_SECOND = 38400 / 20;

// "19 days 10 h", "9 h 43 min", "5 min": rounded to its last unit.
std::string duration_words(std::uint64_t seconds) {
    constexpr std::uint64_t MINUTE = 60, HOUR = 3600, DAY = 86400;
    if (seconds >= DAY) {
        const std::uint64_t hours = (seconds + HOUR / 2) / HOUR;
        return std::to_string(hours / 24) + (hours / 24 == 1 ? " day " : " days ") + std::to_string(hours % 24) +
               " h";
    }
    const std::uint64_t minutes = (seconds + MINUTE / 2) / MINUTE;
    if (minutes >= 60) return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
    return std::to_string(minutes) + " min";
}

// The codes this system's own checks give a file that the host opened and
// read without complaint.
const char* own_check_words(DosError code) {
    switch (code) {
        case DOS_LENGTH_CHANGED: return "the file changed size after the tree was scanned";
        case DOS_READ_FAULT: return "the file ended before its measured length";
        case DOS_SEEK_ERROR: return "the file is too large for a 32-bit position";
        default: return dos_error_words(code);
    }
}

}  // namespace

void HostNotices::say(const std::string& text) {
    std::string line = name_;
    line += ": ";
    line += text;
    lines_ += line;
    lines_ += '\n';
    if (out_ != nullptr) *out_ << line << "\n" << std::flush;
}

void HostNotices::directory_unreadable(const char* dos_path, DosError code) {
    const OptionalHostDetail detail = listing_failure_ ? listing_failure_() : std::nullopt;
    if (detail && detail->host_errno != 0) {
        say("cannot read directory " + shown_bytes(detail->host_path) + ": " + std::strerror(detail->host_errno));
    } else {
        say(std::string("cannot read directory ") + dos_path + ": " + dos_error_words(code) +
            " (DOS error " + std::to_string(code) + ")");
    }
}

void HostNotices::path_too_long(const char* dos_path) {
    // A relative path is as short as the tree lets it be; one from a root
    // carries every directory above the tree.
    const std::string path = dos_path;
    const bool from_root = path.starts_with("\\") || (path.size() >= 3 && path[1] == ':' && path[2] == '\\');
    if (!from_root) return;
    say("hint: a DOS path holds at most 64 characters, and this one is counted from the root; run "
        "talverin in a directory nearer the tree and name the source by a relative path, which is shorter");
}

void HostNotices::file_failed(const char* dos_path, DosError code) {
    const OptionalHostDetail detail = file_failure_ ? file_failure_() : std::nullopt;
    std::string path = dos_path;
    if (detail && !detail->host_path.empty()) {
        path = shown_bytes(detail->host_path);
    } else if (const auto host = host_path_of_ ? host_path_of_(dos_path) : std::nullopt) {
        path = shown_bytes(*host);
    }
    // The host's reason where it gave one; the codes of this system's own
    // checks (a changed length, a short read) carry no errno.
    const std::string reason =
        detail && detail->host_errno != 0 ? std::strerror(detail->host_errno) : own_check_words(code);
    say(path + ": " + reason + " (DOS error " + std::to_string(code) + ")");
}

void HostNotices::file_path_cut(const char* dos_path, const char* kept, DosError code) {
    const OptionalHostDetail detail = file_failure_ ? file_failure_() : std::nullopt;
    const auto host = host_path_of_ ? host_path_of_(dos_path) : std::nullopt;
    const std::string reason =
        detail && detail->host_errno != 0 ? std::strerror(detail->host_errno) : own_check_words(code);
    say((host ? shown_bytes(*host) : std::string(dos_path)) + ": its file request ends the path at a blank and names " +
        kept + " alone: " + reason + " (DOS error " + std::to_string(code) + ")");
    // A path typed at the prompt is the only one that keeps its blanks.
    std::string hint = "hint: a DOS path holds no blank, and a file request ends its path at one, so a path typed "
                       "with blanks reaches none of its files; type it by its DOS names, ";
    if (const auto names = dos_names_of_ ? dos_names_of_(dos_path) : std::nullopt) {
        hint += "as in " + *names + " for this file, ";
    }
    say(hint + "or use names without blanks");
}

void HostNotices::image_too_large(std::uint64_t image_bytes, std::uint64_t capacity_bytes) {
    say("the card image takes " + std::to_string(image_bytes) + " bytes, the card holds " +
        std::to_string(capacity_bytes));
}

void HostNotices::image_beyond_largest_card(std::uint64_t image_bytes, std::uint64_t largest_card_bytes) {
    say("the card image takes " + std::to_string(image_bytes) + " bytes, more than the " +
        std::to_string(largest_card_bytes) + " of the largest card /Y can name (/Y:" +
        std::to_string(largest_card_bytes / 1024) + "K); without /Y only the 4 GiB bound is checked, so it is sent "
        "all the same");
    say("a serial link takes about " + duration_words(image_bytes / SERIAL_BOUND_BYTES_PER_SECOND) +
        " for it, at its bound of " + std::to_string(SERIAL_BOUND_BYTES_PER_SECOND) +
        " bytes/s (38400 baud, one ACK a byte); a parallel link is as fast as the card writer answers");
}

void HostNotices::too_many_entries(const char* dos_path, std::uint32_t entries, std::uint32_t most_entries) {
    const auto host = host_path_of_ ? host_path_of_(dos_path) : std::nullopt;
    say("the card directory was full after " + std::to_string(entries) + " entries, in " +
        (host ? shown_bytes(*host) : std::string(dos_path)) + "; it holds at most " + std::to_string(most_entries) +
        ", fewer when the tree has subdirectories, whose tables take room of their own");
}

void HostNotices::skipped_loop(const std::string& host_path, const std::string& leads_to) {
    if (!skipped_.insert(host_path).second) return;
    say("skipped, a link back up the tree: " + shown_bytes(host_path) + " -> " + shown_bytes(leads_to));
}

void HostNotices::skipped(const std::string& host_path) {
    if (!skipped_.insert(host_path).second) return;
    say("skipped, not a regular file: " + shown_bytes(host_path));
}

}  // namespace talverin
