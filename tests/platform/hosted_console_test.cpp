// The hosted console: bytes out exactly, lines in as DOS takes them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/hosted/hosted_console.h"

namespace talverin::testing {
namespace {

using namespace std::string_literals;

struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close_write();
        if (read_end >= 0) close(read_end);
    }
    void close_write() {
        if (write_end >= 0) close(write_end);
        write_end = -1;
    }
    void put(const std::string& bytes) {
        ASSERT_EQ(write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string take() {
        close_write();
        std::string got;
        char chunk[256];
        ssize_t n;
        while ((n = read(read_end, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
        return got;
    }
};

TEST(HostedConsole, WritesMessageBytesUpToTheDollarWithNulsAsBlanks) {
    Pipe out;
    {
        HostedConsole console(out.write_end, -1);
        console.print_string("\n\r\0\0A\a$never");
        console.print_char('\0');
        console.print_char('$');
        console.print_string("\n\r$");
    }
    EXPECT_EQ(out.take(), "\n\r  A\a $\n\r");
}

TEST(HostedConsole, ShowsNulAsBlankOnATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    {
        HostedConsole console(slave, -1);
        console.print_string("\0\0:\n\r$");
    }
    char got[16] = {};
    const ssize_t n = read(master, got, sizeof got);
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(n)), "  :\n\r");
    close(slave);
    close(master);
}

// Messages begin with their line break and end without one: the last of a
// run ("Transfer Completed!") would have the shell's prompt behind it.
TEST(HostedConsole, EndsAnUnendedLastLineAtTheEnd) {
    struct Case {
        std::string written;
        std::string shown;
    };
    const Case cases[] = {
        {"\n\n\rTransfer Completed!", "\n\n\rTransfer Completed!\n"},
        {"\n\r^C\n\r", "\n\r^C\n\r"},
        {"LINE\n", "LINE\n"},
        {"TWO\r", "TWO\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        Pipe out;
        {
            HostedConsole console(out.write_end, -1);
            for (const char ch : c.written) console.print_char(ch);
        }
        EXPECT_EQ(out.take(), c.shown) << c.written;
    }
}

// Written out in one go when the program waits or ends, never a character
// at a time; the prompt is out before its answer is read.
TEST(HostedConsole, HoldsOutputBackUntilThePromptAWaitOrTheEnd) {
    Pipe out;
    Pipe in;
    in.put("C:\\SRC\n");
    in.close_write();
    const int flags = fcntl(out.read_end, F_GETFL);
    fcntl(out.read_end, F_SETFL, flags | O_NONBLOCK);
    const auto pending = [&out] {
        char chunk[256];
        const ssize_t n = read(out.read_end, chunk, sizeof chunk);
        return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
    };
    {
        HostedConsole console(out.write_end, in.read_end);
        console.print_string("\n\rBANNER$");
        for (const char c : std::string("\n\r:")) console.print_char(c);
        console.flush_if_due();  // held for less than the interval
        EXPECT_EQ(pending(), "");
        char line[80];
        console.read_line(66, line);
        EXPECT_EQ(pending(), "\n\rBANNER\n\r:");
        console.print_string("\n\rDetecting$");
        EXPECT_EQ(pending(), "");
        console.flush();
        EXPECT_EQ(pending(), "\n\rDetecting");
        console.print_string("\n\rTransfer Completed!$");
    }
    EXPECT_EQ(pending(), "\n\rTransfer Completed!\n");
}

TEST(HostedConsole, ReadLineTakesAtMostMaxLessOneCharacters) {
    struct Case {
        std::string input;
        std::uint8_t max;
        std::string first, second;
    };
    const Case cases[] = {
        {"C:\\SRC\nNEXT\n", 66, "C:\\SRC", "NEXT"},
        {"C:\\SRC\r\nNEXT\n", 66, "C:\\SRC", "NEXT"},   // CR LF line ends
        {"ABCDEFGH\nNEXT\n", 5, "ABCD", "NEXT"},         // the rest of a long line is dropped
        {"\nNEXT", 66, "", "NEXT"},                      // a last line without its end
    };
    for (const Case& c : cases) {
        Pipe in;
        in.put(c.input);
        in.close_write();
        HostedConsole console(-1, in.read_end);
        char line[80];
        std::uint8_t count = console.read_line(c.max, line);
        EXPECT_EQ(std::string(line, count), c.first) << c.input;
        EXPECT_EQ(line[count], '\r');
        count = console.read_line(c.max, line);
        EXPECT_EQ(std::string(line, count), c.second) << c.input;
    }
}

}  // namespace
}  // namespace talverin::testing
