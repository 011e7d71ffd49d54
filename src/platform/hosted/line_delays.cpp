#include "platform/hosted/line_delays.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/hosted/tty_sysfs.h"

namespace talverin {
namespace {

struct Delay {
    const char* what;
    TtyAttribute place;
    const char* unit;  // of the value 1
    const char* units;
};

constexpr Delay DELAYS[] = {
    {"the receive FIFO trigger", RX_TRIG_BYTES, "byte", "bytes"},
    {"the latency timer", LATENCY_TIMER, "ms", "ms"},
};

constexpr unsigned LEAST = 1;
constexpr const char* LEAST_TEXT = "1\n";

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
        const std::string path = tty_attribute_path(sysfs_root, delay.place, name);
        const std::optional<std::string> found = read_sysfs_attribute(path);
        if (!found) continue;
        const std::optional<unsigned> value = sysfs_decimal(*found);
        if (!value || *value == LEAST) continue;
        const int error = write_attribute(path, LEAST_TEXT);
        if (error != 0) {
            note_not_set(notes, program, label, delay, path, *value, error);
            continue;
        }
        delays->changed_.push_back({path, *found, PortPutBack::sysfs_text(path, *found)});
    }
    return delays;
}

LineDelays::~LineDelays() {
    // A device unplugged meanwhile has taken its attributes along: there is
    // nothing left to put back, and nothing to say.
    for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
        write_attribute(it->path, it->found);
        it->put_back.release();
    }
}

}  // namespace talverin
