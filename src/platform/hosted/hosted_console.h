#pragma once
// The console on Linux: stdout and stdin. It shows what a DOS console
// would: a NUL as a blank, on a terminal and in a pipe or file alike (the
// prompt's indent is nine NULs, which would make grep call the output
// binary), and at the end a line end where the program's last line had
// none, so the shell's prompt starts on a line of its own.
//
// Output is held back and written in one go: at the prompt, when the
// program goes to wait (the platform says so), at the end, and otherwise at
// most every FLUSH_INTERVAL, never a character at a time.

#include <array>
#include <chrono>

#include "platform/console.h"
#include "platform/linux/console_output.h"
#include "platform/linux/line_end_watch.h"
#include "platform/linux/status_line.h"

namespace talverin {

class HostedConsole final : public Console, public ConsoleOutput {
public:
    static constexpr std::chrono::milliseconds FLUSH_INTERVAL{100};

    HostedConsole(int out_fd = 1, int in_fd = 0);
    // Ends the output's last line, if it has not been ended.
    ~HostedConsole() override;
    HostedConsole(const HostedConsole&) = delete;
    HostedConsole& operator=(const HostedConsole&) = delete;
    void print_string(const char* text) override;
    void print_char(char c) override;
    std::uint8_t read_line(std::uint8_t max_bytes, char* dest) override;

    // Hidden before each write and shown after it.
    void set_status_line(StatusLine* line) { status_line_ = line; }

    void flush() override;
    // From the platform's waits: writes out what has been held back for
    // FLUSH_INTERVAL or longer.
    void flush_if_due();

    bool line_open() const override;
    void line_ended_elsewhere() override;

private:
    void hold(const char* bytes, std::size_t count);
    bool write_all(const char* bytes, std::size_t count);

    int out_fd_;
    int in_fd_;
    LineEndWatch line_end_;
    unsigned column_ = 0;
    StatusLine* status_line_ = nullptr;
    std::array<char, 4096> held_{};
    std::size_t held_count_ = 0;
    std::chrono::steady_clock::time_point last_flush_{};
};

// What the platform's own break does before the program installs its
// handler: the default action of SIGINT.
[[noreturn]] void hosted_platform_break();

}  // namespace talverin
