// stderr and the console on one terminal: what the two write reaches the
// screen in the order written, and a stderr line starts on a line of its
// own. Both are written here into one pipe, as onto one terminal.

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "platform/linux/console_first_stream.h"
#include "platform/hosted/hosted_console.h"

namespace talverin::testing {
namespace {

class FdBuffer final : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return ::write(fd_, &byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return ::write(fd_, text, static_cast<std::size_t>(count));
    }

private:
    int fd_;
};

std::string drain(int fd) {
    std::string got;
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
    return got;
}

// Console text, then stderr lines, then console text again; `tail` is what
// the console writes after the stderr lines.
std::string transcript(bool shared, const std::string& before, const std::string& tail) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    {
        FdBuffer err_buffer(fds[1]);
        std::ostream err(&err_buffer);
        HostedConsole console(fds[1], -1);
        ConsoleFirstStream after_console(console, err, nullptr, shared);
        console.print_string((before + "$").c_str());
        // A line in pieces, as a notice is written.
        err << "talverin: " << "hint: one" << "\n";
        err << "talverin: hint: two\n";
        console.print_string((tail + "$").c_str());
    }
    close(fds[1]);
    const std::string got = drain(fds[0]);
    close(fds[0]);
    return got;
}

TEST(ConsoleFirstStream, AStderrLineStartsOnALineOfItsOwnOnASharedTerminal) {
    struct Case {
        const char* what;
        bool shared;
        std::string before, tail, shown;
    };
    const Case cases[] = {
        {"mid line, the console goes on below", true, "\n\rDetecting on port.......", "\n\r^C\n\r",
         "\n\rDetecting on port.......\ntalverin: hint: one\ntalverin: hint: two\n\n\r^C\n\r"},
        {"the line the console ended", true, "\n\rTRANSMITTING...... \n\r", "",
         "\n\rTRANSMITTING...... \n\rtalverin: hint: one\ntalverin: hint: two\n"},
        // The end adds no line end of its own: stderr's ended the line.
        {"the program's last line left open", true, "\n\r-h does not exist.\a", "",
         "\n\r-h does not exist.\a\ntalverin: hint: one\ntalverin: hint: two\n"},
        {"the console's text after stderr's", true, "\n\r-h does not exist.\a", "more",
         "\n\r-h does not exist.\a\ntalverin: hint: one\ntalverin: hint: two\nmore\n"},
        // Apart, each stream keeps its own bytes: the console's line is ended
        // by the console at the end.
        {"apart", false, "\n\rDetecting on port.......", "",
         "\n\rDetecting on port.......talverin: hint: one\ntalverin: hint: two\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(transcript(c.shared, c.before, c.tail), c.shown) << c.what;
}

}  // namespace
}  // namespace talverin::testing
