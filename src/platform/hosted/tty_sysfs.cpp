/*
 * Turns a tty's device number into its name by way of a sysfs link, and reads the small numbers
 * sysfs keeps under that name. The steps chain: tty_name_of(), tty_attribute_path(),
 * read_sysfs_attribute(), sysfs_decimal(). The name and the reads come back empty on failure, but
 * the path is joined unchecked, so an empty name has to be caught before it.
 */
#include "platform/hosted/tty_sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

namespace talverin {
namespace {

// Longer than any number an attribute of a tty holds.
constexpr std::size_t LONGEST_TEXT = 32;

// Letters and digits only, so a name joined into a path can bring in neither a slash nor "..".
bool is_tty_name(std::string_view name) {
    if (name.empty() || name.size() > NAME_MAX) return false;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

}  // namespace

std::string tty_attribute_path(const std::string& sysfs_root, const TtyAttribute& attribute,
                               const std::string& tty_name) {
    // Root "/sys" with LATENCY_TIMER and "ttyUSB0" gives
    // /sys/bus/usb-serial/devices/ttyUSB0/latency_timer.
    return sysfs_root + attribute.directory + tty_name + attribute.attribute;
}

// The link ends in the tty class device, which sits in a "tty" directory
// of its parent: ../../devices/.../tty/ttyUSB0. Only its last component is
// taken, and only a plain name.
std::string tty_name_of(dev_t device, const std::string& sysfs_root) {
    const std::string link =
        sysfs_root + "/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    // readlink() cuts a long target without saying so, so a full buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
    const std::string_view path(target, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view name = path.substr(slash + 1);
    const std::string_view above = path.substr(0, slash);
    const std::size_t parent_slash = above.rfind('/');
    const std::string_view parent = parent_slash == std::string_view::npos ? above : above.substr(parent_slash + 1);
    if (parent != "tty" || !is_tty_name(name)) return {};
    return std::string(name);
}

std::optional<std::string> read_sysfs_attribute(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, since the file's type is known only after
    // fstat().
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat file {};
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        text.emplace();
        char chunk[LONGEST_TEXT + 1];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) text.reset();
            if (got <= 0) break;
            text->append(chunk, static_cast<std::size_t>(got));
            // A cut text still exceeds 32 characters, so sysfs_decimal() refuses it rather than
            // reading a shortened number.
            if (text->size() > LONGEST_TEXT) break;
        }
    }
    close(fd);
    return text;
}

std::optional<unsigned> sysfs_decimal(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
    // Nine digits reach at most 999,999,999, which fits 32 bits; ten could overflow. "16" and a
    // line end give 16.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace talverin
