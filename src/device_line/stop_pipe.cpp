#include "device_line/stop_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace talverin {
namespace {

StopPipe* signalled_pipe = nullptr;

void on_stop_signal(int signal_number) {
    if (signalled_pipe != nullptr) signalled_pipe->request(signal_number);
}

}  // namespace

StopPipe::StopPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
    read_end_ = ends[0];
    write_end_ = ends[1];
}

StopPipe::~StopPipe() {
    if (signalled_pipe == this) {
        for (const int each : {SIGINT, SIGTERM, SIGHUP}) ::signal(each, SIG_DFL);
        signalled_pipe = nullptr;
    }
    close(read_end_);
    close(write_end_);
}

void StopPipe::request(int signal_number) noexcept {
    int expected = NOT_REQUESTED;
    if (!signal_.compare_exchange_strong(expected, signal_number)) return;
    const char byte = 1;
    // The pipe is empty until now, so the byte always fits.
    [[maybe_unused]] const ssize_t ignored = ::write(write_end_, &byte, 1);
}

void StopPipe::take_signals() {
    signalled_pipe = this;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Every wait on the line polls the pipe too, which the handler makes
    // readable (and a poll is never restarted); what SA_RESTART restarts
    // is a write to stderr or to an output, which must carry on.
    action.sa_flags = SA_RESTART;
    for (const int each : {SIGINT, SIGTERM, SIGHUP}) sigaction(each, &action, nullptr);
}

}  // namespace talverin
