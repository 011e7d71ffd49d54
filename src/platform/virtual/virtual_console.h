#pragma once
// The console of the virtual PC: output and input as streams, byte for
// byte, with no echo of its own.

#include <chrono>
#include <istream>
#include <ostream>

#include "platform/console.h"
#include "platform/linux/console_output.h"
#include "platform/linux/line_end_watch.h"
#include "platform/linux/status_line.h"
#include "platform/virtual/virtual_ctrl_break.h"

namespace talverin {

class VirtualConsole final : public Console, public ConsoleOutput {
public:
    // What DOS prints when its own break handling ends a program, and the
    // code this machine ends it with.
    static constexpr char PLATFORM_BREAK_ECHO[] = "^C\r\n";
    static constexpr std::uint8_t PLATFORM_BREAK_CODE = 1;

    VirtualConsole(std::istream& in, std::ostream& out, VirtualCtrlBreak& ctrl_break)
        : in_(in), out_(out), ctrl_break_(ctrl_break) {}

    void print_string(const char* text) override;
    void print_char(char c) override;
    // End of input, or a break pressed while DOS handles it, ends the
    // process as DOS's own break does.
    std::uint8_t read_line(std::uint8_t max_bytes, char* dest) override;

    // Hidden before each write and shown after it.
    void set_status_line(StatusLine* line) { status_line_ = line; }

    // Output is held back by the stream and written out at the prompt, from
    // the machine's waits at most every FLUSH_INTERVAL, and at the end.
    static constexpr std::chrono::milliseconds FLUSH_INTERVAL{100};
    void flush() override;
    void flush_if_due();

    bool line_open() const override { return !line_end_.line_ended(); }
    void line_ended_elsewhere() override;

    // Ends the output's last line if it has not been ended, as the hosted
    // console does at exit; for a terminal only, since everywhere else the
    // output is the DOS console's byte for byte.
    void end_last_line();

private:
    void write(const char* bytes, std::size_t count);

    [[noreturn]] void platform_break();

    std::istream& in_;
    std::ostream& out_;
    VirtualCtrlBreak& ctrl_break_;
    StatusLine* status_line_ = nullptr;
    unsigned column_ = 0;
    LineEndWatch line_end_;
    std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
};

}  // namespace talverin
