// The least a PC can do on the link: open the tty raw, make the opening
// exchange, then answer each ACK with the next byte of a recorded wire at
// once, blocked in read() in between. What the far end measures against it
// is the pty's and the scheduler's own cost, the floor under any sender.
//
//   serial_link_floor_pc TTY WIRE-FILE

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::uint8_t ENQ = 0x05;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t ESC = 0x1B;

bool put(int fd, std::uint8_t byte) {
    for (;;) {
        if (write(fd, &byte, 1) == 1) return true;
        if (errno != EINTR) return false;
    }
}

// Blocks until `wanted` arrives; any other byte is dropped.
bool await(int fd, std::uint8_t wanted) {
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1 && byte == wanted) return true;
        if (got == 0 || (got < 0 && errno != EINTR)) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TTY WIRE-FILE\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> wire;
    if (std::FILE* in = std::fopen(argv[2], "rb")) {
        for (int c; (c = std::fgetc(in)) != EOF;) wire.push_back(static_cast<std::uint8_t>(c));
        std::fclose(in);
    } else {
        std::perror(argv[2]);
        return 1;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    termios raw{};
    if (fd < 0 || tcgetattr(fd, &raw) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    cfmakeraw(&raw);
    cfsetospeed(&raw, B38400);
    cfsetispeed(&raw, B38400);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        std::perror("tcsetattr");
        return 1;
    }
    if (!put(fd, ENQ) || !await(fd, ESC) || !put(fd, ACK)) return 1;
    for (const std::uint8_t byte : wire) {
        if (!await(fd, ACK) || !put(fd, byte)) return 1;
    }
    return 0;
}
