#include "platform/hosted/hosted_console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

namespace talverin {

HostedConsole::HostedConsole(int out_fd, int in_fd) : out_fd_(out_fd), in_fd_(in_fd) {}

HostedConsole::~HostedConsole() {
    const bool line_ended = last_ == '\n' || (last_ == '\r' && before_last_ == '\n');
    if (!line_ended) write_bytes("\n", 1);
}

void HostedConsole::write_bytes(const char* bytes, std::size_t count) {
    if (count == 0) return;
    std::string shown;
    if (std::memchr(bytes, '\0', count) != nullptr) {
        shown.assign(bytes, count);
        for (char& c : shown) {
            if (c == '\0') c = ' ';
        }
        bytes = shown.data();
    }
    before_last_ = count > 1 ? bytes[count - 2] : last_;
    last_ = bytes[count - 1];
    for (std::size_t i = 0; i < count; ++i) column_ = bytes[i] == '\n' || bytes[i] == '\r' ? 0 : column_ + 1;
    if (status_line_ != nullptr) status_line_->hide();
    while (count > 0) {
        const ssize_t written = ::write(out_fd_, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            break;  // a closed or failing stdout loses the console, nothing else
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    if (status_line_ != nullptr) status_line_->show(column_);
}

void HostedConsole::print_string(const char* text) {
    write_bytes(text, dollar_terminated_length(text));
}

void HostedConsole::print_char(char c) {
    write_bytes(&c, 1);
}

std::uint8_t HostedConsole::read_line(std::uint8_t max_bytes, char* dest) {
    const std::size_t limit = max_bytes > 0 ? max_bytes - 1u : 0u;
    std::size_t count = 0;
    bool got_any = false;
    for (;;) {
        char c;
        const ssize_t got = ::read(in_fd_, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (!got_any) hosted_platform_break();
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
