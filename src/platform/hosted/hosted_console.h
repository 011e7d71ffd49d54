#pragma once
// The console on Linux: stdout and stdin, bytes as they are.

#include "platform/console.h"

namespace talverin {

class HostedConsole final : public Console {
public:
    HostedConsole(int out_fd = 1, int in_fd = 0);
    void print_string(const char* text) override;
    void print_char(char c) override;
    std::uint8_t read_line(std::uint8_t max_bytes, char* dest) override;

private:
    void write_bytes(const char* bytes, std::size_t count);

    int out_fd_;
    int in_fd_;
    bool out_is_terminal_;
};

// What the platform's own break does before the program installs its
// handler: the default action of SIGINT.
[[noreturn]] void hosted_platform_break();

}  // namespace talverin
