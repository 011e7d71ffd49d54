#include "device_line/serial_line.h"

#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/hosted/device_node.h"
#include "platform/hosted/line_delays.h"
#include "platform/hosted/line_settings.h"
#include "platform/hosted/port_lock.h"
#include "platform/hosted/system_console.h"

namespace talverin {
namespace {

constexpr std::uint8_t LINK_LCR = 0x03;  // 8 data bits, no parity, 1 stop bit
constexpr int OWN_LINES = TIOCM_RTS | TIOCM_DTR;

}  // namespace

std::unique_ptr<SerialLine> SerialLine::open(const std::string& path, std::ostream& notes, std::string& why,
                                             std::string& hint, const LockPlaces& locks) {
    OpenedNode node = open_character_device(path, [&](const struct stat& looked) -> std::optional<std::string> {
        // The kernel's messages, and perhaps a login, live there.
        if (is_system_console(looked.st_rdev)) return "the system console";
        // Anything may lock /dev/null: it is no terminal, not a locked one.
        if (major(looked.st_rdev) == MEM_MAJOR) return std::string("not a terminal");
        // Looked for before the open, which raises the tty's DTR and RTS.
        return lock_refusal(path, looked, locks);
    });
    if (node.fd < 0) {
        why = node.reason;
        hint = node.hint;
        return nullptr;
    }
    if (isatty(node.fd) != 1) {
        close(node.fd);
        why = "not a terminal";
        return nullptr;
    }
    // Before anything of the tty is saved or changed.
    if (auto locked = take_port_lock(node.fd, node.status, locks)) {
        close(node.fd);
        why = std::move(*locked);
        return nullptr;
    }
    auto tty = TtyChannel::attach(node.fd, why);
    if (!tty) return nullptr;
    tty->keep_until_closed(LineDelays::set_least(node.device, "/sys", path, notes, "talverin-device"));
    termios line = tty->line_settings();
    cfsetospeed(&line, B38400);
    cfsetispeed(&line, B38400);
    set_line_format(line, LINK_LCR);
    tty->apply_line_settings(line);
    const termios applied = tty->line_settings();
    if (cfgetospeed(&applied) != B38400 || line_format_of(applied) != LINK_LCR) {
        why = "cannot be set to 38400 baud 8N1";
        return nullptr;
    }
    return std::unique_ptr<SerialLine>(new SerialLine(std::move(tty)));
}

SerialLine::SerialLine(std::unique_ptr<TtyChannel> tty) : tty_(std::move(tty)), found_lines_(tty_->modem_lines()) {
    if (found_lines_) tty_->put_back_modem_lines_on_signal(*found_lines_ & OWN_LINES, ~*found_lines_ & OWN_LINES);
}

SerialLine::~SerialLine() {
    if (found_lines_) {
        // Had only RTS been up, RTS would go into the raise mask and DTR, through ~, into the drop
        // mask. OWN_LINES keeps the input lines out of both.
        tty_->change_modem_lines(*found_lines_ & OWN_LINES, ~*found_lines_ & OWN_LINES);
    }
}

std::optional<int> SerialLine::pc_lines() {
    if (!found_lines_) return std::nullopt;
    return tty_->modem_lines();
}

void SerialLine::show(bool rts, bool dtr) {
    if (!found_lines_) return;
    // Each line lands in exactly one mask: show(true, false) raises RTS and drops DTR.
    int raise = 0;
    int drop = 0;
    (rts ? raise : drop) |= TIOCM_RTS;
    (dtr ? raise : drop) |= TIOCM_DTR;
    tty_->change_modem_lines(raise, drop);
}

}  // namespace talverin
