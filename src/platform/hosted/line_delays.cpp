#include "platform/hosted/line_delays.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

namespace talverin {
namespace {

struct Delay {
    const char* what;
    const char* directory;  // under the sysfs root, holding one entry per tty name
    const char* attribute;
    const char* unit;  // of the value 1
    const char* units;
};

constexpr Delay DELAYS[] = {
    {"the receive FIFO trigger", "/class/tty/", "/rx_trig_bytes", "byte", "bytes"},
    {"the latency timer", "/bus/usb-serial/devices/", "/latency_timer", "ms", "ms"},
};

constexpr unsigned LEAST = 1;
constexpr const char* LEAST_TEXT = "1\n";
// Longer than any number an attribute of these holds.
constexpr std::size_t LONGEST_TEXT = 32;

bool is_tty_name(std::string_view name) {
    if (name.empty() || name.size() > NAME_MAX) return false;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The link <root>/dev/char/MAJ:MIN ends in the tty class device, which
// sits in a "tty" directory of its parent: ../../devices/.../tty/ttyUSB0.
// Only its last component is taken, and only a plain name.
std::string tty_name_of(dev_t device, const std::string& sysfs_root) {
    const std::string link =
        sysfs_root + "/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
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

// A regular file's text; nothing when there is none (no such attribute, or
// one the driver will not show).
std::optional<std::string> read_attribute(const std::string& path) {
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
            if (text->size() > LONGEST_TEXT) break;
        }
    }
    close(fd);
    return text;
}

// Decimal digits, then at most the line end sysfs gives.
std::optional<unsigned> value_of(const std::string& text) {
    std::string_view digits(text);
    if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// 0, or why not.
int write_attribute(const std::string& path, const std::string& text) {
    // O_TRUNC: sysfs ignores it, a fake tree's file needs it. Never
    // O_CREAT: an attribute the kernel does not offer is not made.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    struct stat file {};
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        error = EINVAL;
    } else {
        ssize_t wrote;
        do {
            wrote = ::write(fd, text.data(), text.size());
        } while (wrote < 0 && errno == EINTR);
        if (wrote < 0) {
            error = errno;
        } else if (static_cast<std::size_t>(wrote) != text.size()) {
            error = EIO;
        }
    }
    close(fd);
    return error;
}

void note_not_set(std::ostream& notes, const std::string& program, const std::string& label, const Delay& delay,
                  const std::string& path, unsigned found, int error) {
    notes << program << ": " << label << ": cannot set " << delay.what << " from " << found << " "
          << (found == 1 ? delay.unit : delay.units) << " to " << LEAST << " " << delay.unit << " ("
          << std::strerror(error) << "); the link will be slow\n";
    // Only a lack of rights is root's to mend; a driver's refusal is not.
    if (error == EACCES || error == EPERM) {
        notes << program << ": hint: set it before the run with: echo 1 | sudo tee " << path << "\n";
    }
    notes << std::flush;
}

}  // namespace

std::unique_ptr<LineDelays> LineDelays::set_least(dev_t device, const std::string& sysfs_root,
                                                  const std::string& label, std::ostream& notes,
                                                  const std::string& program) {
    std::unique_ptr<LineDelays> delays(new LineDelays());
    const std::string name = tty_name_of(device, sysfs_root);
    if (name.empty()) return delays;
    for (const Delay& delay : DELAYS) {
        const std::string path = sysfs_root + delay.directory + name + delay.attribute;
        const std::optional<std::string> found = read_attribute(path);
        if (!found) continue;
        const std::optional<unsigned> value = value_of(*found);
        if (!value || *value == LEAST) continue;
        const int error = write_attribute(path, LEAST_TEXT);
        if (error != 0) {
            note_not_set(notes, program, label, delay, path, *value, error);
            continue;
        }
        delays->changed_.push_back({path, *found});
    }
    return delays;
}

LineDelays::~LineDelays() {
    // A device unplugged meanwhile has taken its attributes along: there is
    // nothing left to put back, and nothing to say.
    for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) write_attribute(it->path, it->found);
}

}  // namespace talverin
