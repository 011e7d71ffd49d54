#include "platform/linux/terminal_progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace talverin {

ProgressSettings progress_settings(const char* status_line, const char* silence, int out_fd, int err_fd) {
    ProgressSettings settings;
    settings.terminal = isatty(err_fd) == 1;
    const std::string_view chosen = status_line != nullptr ? status_line : "";
    settings.status_line = chosen == "1" || (chosen != "0" && settings.terminal);
    settings.beside_console = settings.terminal && same_terminal(out_fd, err_fd);
    if (silence != nullptr && *silence != '\0') {
        char* end = nullptr;
        const double seconds = std::strtod(silence, &end);
        // Anything but a plain positive number leaves the defaults.
        if (end != nullptr && *end == '\0' && seconds > 0 && seconds <= 3600) {
            settings.detection_notice_after = settings.stall_notice_after =
                std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        }
    }
    return settings;
}

bool same_terminal(int out_fd, int err_fd) {
    struct stat out {}, err {};
    return isatty(out_fd) == 1 && isatty(err_fd) == 1 && fstat(out_fd, &out) == 0 && fstat(err_fd, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

unsigned terminal_width(int fd) {
    winsize size {};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0u;
}

}  // namespace talverin
