#pragma once
// A request to stop that a poll can wait on together with the line, and
// that a signal handler may make: Ctrl-C, SIGTERM and SIGHUP end the
// device's run with what it has.

#include <atomic>

namespace talverin {

class StopPipe {
public:
    StopPipe();
    ~StopPipe();
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;

    // Readable once a stop has been requested.
    int fd() const { return read_end_; }
    bool requested() const { return signal_.load() != NOT_REQUESTED; }
    // The signal that asked for it; 0 when it was asked for otherwise.
    int signal() const { return requested() ? signal_.load() : 0; }

    // Safe in a signal handler. The first request counts; later ones change
    // nothing.
    void request(int signal_number = 0) noexcept;

    // From here on SIGINT, SIGTERM and SIGHUP request a stop instead of
    // ending the process. For one StopPipe per process.
    void take_signals();

private:
    static constexpr int NOT_REQUESTED = -1;

    int read_end_ = -1;
    int write_end_ = -1;
    std::atomic<int> signal_{NOT_REQUESTED};
};

}  // namespace talverin
