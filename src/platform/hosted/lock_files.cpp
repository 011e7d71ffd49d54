#include "platform/hosted/lock_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/hosted/proc_process.h"

namespace talverin {
namespace {

constexpr pid_t PID_LIMIT = 4'194'304;  // PID_MAX_LIMIT
constexpr std::size_t MOST_DIGITS = 10;
// Room for the ASCII form and a few words after it; a larger file is no
// lock file.
constexpr std::size_t LONGEST_LOCK_FILE = 128;
constexpr std::size_t BINARY_SIZE = 4;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Takes "      1234 minicom\n" as 1234, but refuses "1234\nminicom", where text follows the line
// end, and "1234x", where no blank ends the number.
std::optional<pid_t> ascii_pid(std::string_view content) {
    std::size_t at = 0;
    while (at < content.size() && is_blank(content[at])) ++at;
    const std::size_t digits_start = at;
    std::uint64_t value = 0;
    while (at < content.size() && content[at] >= '0' && content[at] <= '9') {
        // An eleventh digit is refused before it is added, so the value stays far within 64 bits
        // and the range check below sees the true number.
        if (at - digits_start == MOST_DIGITS) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(content[at] - '0');
        ++at;
    }
    if (at == digits_start) return std::nullopt;
    std::string_view rest = content.substr(at);
    if (!rest.empty() && is_blank(rest.front())) {
        // Words on the same line: printable text up to the line end.
        const std::size_t end = rest.find('\n');
        for (const char c : rest.substr(0, end)) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    if (!rest.empty() && rest != "\n") return std::nullopt;
    if (value == 0 || value > static_cast<std::uint64_t>(PID_LIMIT)) return std::nullopt;
    return static_cast<pid_t>(value);
}

// A value within the limit has a zero top byte, which ascii_pid refuses, so no content is valid in
// both forms.
std::optional<pid_t> binary_pid(std::string_view content) {
    if (content.size() != BINARY_SIZE) return std::nullopt;
    std::int32_t value = 0;
    // Copied rather than cast, as the view's data need not be aligned for an int.
    std::memcpy(&value, content.data(), BINARY_SIZE);
    if (value <= 0 || value > PID_LIMIT) return std::nullopt;
    return static_cast<pid_t>(value);
}

// Keeps a candidate a single path component, so that joining it to a lock directory cannot lead
// into another one.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A regular file's content, unless it is too long to be a lock file.
// `unreadable_owner` is set for a regular file that this process may not
// open.
std::optional<std::string> read_small_file(const std::string& path, bool& there,
                                           std::optional<uid_t>& unreadable_owner) {
    there = false;
    unreadable_owner.reset();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // One that cannot be read, or is a symbolic link, is there but
        // gives no PID.
        there = error != ENOENT && error != ENOTDIR;
        struct stat entry {};
        if ((error == EACCES || error == EPERM) && lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) {
            unreadable_owner = entry.st_uid;
        }
        return std::nullopt;
    }
    there = true;
    std::optional<std::string> content;
    struct stat file {};
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        content.emplace();
        char chunk[LONGEST_LOCK_FILE + 1];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got < 0) content.reset();
                break;
            }
            content->append(chunk, static_cast<std::size_t>(got));
            if (content->size() > LONGEST_LOCK_FILE) {
                content.reset();
                break;
            }
        }
    }
    close(fd);
    return content;
}

}  // namespace

std::optional<pid_t> lock_file_pid(std::string_view content) {
    if (auto pid = ascii_pid(content)) return pid;
    return binary_pid(content);
}

// /dev/usb/lp0 gives LCK..lp0 and LCK..usb_lp0; for /dev/ttyS0 both forms are the same and the
// name is listed once.
std::vector<std::string> lock_file_names(const std::string& path) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(path, error);
    // A path that cannot be resolved, such as that of an absent device, is only tidied as text, so
    // it still gives names.
    if (error) real = std::filesystem::path(path).lexically_normal();
    std::vector<std::string> names;
    const auto add = [&names](const std::string& name) {
        if (!is_plain_name(name)) return;
        const std::string lock = "LCK.." + name;
        for (const std::string& each : names) {
            if (each == lock) return;
        }
        names.push_back(lock);
    };
    add(real.filename().string());
    const std::string text = real.string();
    const std::string dev = "/dev/";
    if (text.starts_with(dev)) {
        std::string below = text.substr(dev.size());
        for (char& c : below) {
            if (c == '/') c = '_';
        }
        add(below);
    }
    return names;
}

std::vector<LockFile> find_lock_files(const std::vector<std::string>& dirs, const std::vector<std::string>& names,
                                      const std::string& proc_root) {
    std::vector<LockFile> found;
    std::set<std::string> seen_dirs;
    for (const std::string& dir : dirs) {
        std::error_code error;
        const std::filesystem::path real = std::filesystem::canonical(dir, error);
        if (error || !seen_dirs.insert(real.string()).second) continue;
        for (const std::string& name : names) {
            const std::string path = dir + "/" + name;
            bool there = false;
            std::optional<uid_t> unreadable_owner;
            const std::optional<std::string> content = read_small_file(path, there, unreadable_owner);
            if (!there) continue;
            LockFile lock{path, content ? lock_file_pid(*content) : std::nullopt, false, unreadable_owner};
            lock.running = lock.pid && process_exists(proc_root, *lock.pid);
            found.push_back(std::move(lock));
        }
    }
    return found;
}

}  // namespace talverin
