#include "platform/hosted/hosted_console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

namespace talverin {

HostedConsole::HostedConsole(int out_fd, int in_fd)
    : out_fd_(out_fd), in_fd_(in_fd), last_flush_(std::chrono::steady_clock::now()) {}

HostedConsole::~HostedConsole() {
    if (line_open()) hold("\n", 1);
    flush();
}

bool HostedConsole::line_open() const {
    return !line_end_.line_ended();
}

void HostedConsole::line_ended_elsewhere() {
    line_end_.saw("\n", 1);
    column_ = 0;
}

void HostedConsole::hold(const char* bytes, std::size_t count) {
    if (count == 0) return;
    line_end_.saw(bytes, count);
    for (std::size_t i = 0; i < count; ++i) {
        column_ = bytes[i] == '\n' || bytes[i] == '\r' ? 0 : column_ + 1;
        if (held_count_ == held_.size()) flush();
        // A DOS console shows a NUL as a blank.
        held_[held_count_++] = bytes[i] == '\0' ? ' ' : bytes[i];
    }
}

void HostedConsole::flush() {
    last_flush_ = std::chrono::steady_clock::now();
    if (held_count_ == 0) return;
    if (status_line_ != nullptr) status_line_->hide();
    write_all(held_.data(), held_count_);  // a closed or failing stdout loses the console, nothing else
    held_count_ = 0;
    if (status_line_ != nullptr) status_line_->show(column_);
}

void HostedConsole::flush_if_due() {
    if (held_count_ != 0 && std::chrono::steady_clock::now() - last_flush_ >= FLUSH_INTERVAL) flush();
}

bool HostedConsole::write_all(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(out_fd_, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void HostedConsole::print_string(const char* text) {
    hold(text, dollar_terminated_length(text));
}

void HostedConsole::print_char(char c) {
    hold(&c, 1);
}

std::uint8_t HostedConsole::read_line(std::uint8_t max_bytes, char* dest) {
    // The prompt must be seen before the user can answer it.
    flush();
    const std::size_t limit = max_bytes > 0 ? max_bytes - 1u : 0u;
    std::size_t count = 0;
    bool got_any = false;
    for (;;) {
        char c;
        const ssize_t got = ::read(in_fd_, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (!got_any) {
                // The program ends here, as the break key would end it; the
                // shell's prompt must not follow the colon on its line.
                if (line_open()) hold("\n", 1);
                flush();
                hosted_platform_break();
            }
            break;  // a last line without its line end still counts
        }
        got_any = true;
        if (c == '\n') break;
        if (count < limit) dest[count++] = c;
    }
    if (count > 0 && dest[count - 1] == '\r') --count;  // a CR LF line end
    if (max_bytes > 0) dest[count] = '\r';
    return static_cast<std::uint8_t>(count);
}

void hosted_platform_break() {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    _exit(128 + SIGINT);
}

}  // namespace talverin
