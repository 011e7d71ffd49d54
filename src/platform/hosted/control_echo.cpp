#include "platform/hosted/control_echo.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace talverin {
namespace {

// A process in the background that changes its terminal is stopped by
// SIGTTOU unless it holds the signal back, as it does here: one moved to
// the background during the run still puts the echo back.
bool set_flags(int fd, const termios& settings) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    int result;
    while ((result = tcsetattr(fd, TCSANOW, &settings)) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result == 0;
}

}  // namespace

void ControlEcho::hide() {
    if (held_fd_ >= 0 || isatty(fd_) != 1 || tcgetpgrp(fd_) != getpgrp()) return;
    termios settings{};
    if (tcgetattr(fd_, &settings) != 0 || (settings.c_lflag & ECHOCTL) == 0) return;
    const int held = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return;
    // Recorded before it is changed, so that no signal finds it off and
    // unrecorded.
    put_back_ = PortPutBack::terminal_flags(held, ECHOCTL);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    if (!set_flags(held, settings)) {
        put_back_.release();
        close(held);
        return;
    }
    held_fd_ = held;
}

void ControlEcho::show() {
    if (held_fd_ < 0) return;
    termios settings{};
    if (tcgetattr(held_fd_, &settings) == 0) {
        settings.c_lflag |= ECHOCTL;
        set_flags(held_fd_, settings);
    }
    put_back_.release();
    close(held_fd_);
    held_fd_ = -1;
}

}  // namespace talverin
