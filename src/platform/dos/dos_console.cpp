#include "dos_console.h"

#include <array>

#include "platform/dos/dos_call.h"

namespace talverin::dos {
namespace {

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint16_t STDIN = 0;
constexpr std::uint16_t DEVICE_BIT = 0x80;

bool stdin_is_device() {
    Registers r{.ax = 0x4400, .bx = STDIN};
    return int21(r) || (r.dx & DEVICE_BIT) != 0;
}

// One byte of standard input; none at its end.
bool read_stdin_byte(std::uint8_t& byte) {
    Registers r{.ax = 0x3F00, .bx = STDIN, .cx = 1, .dx = near_offset(&byte)};
    return !int21(r) && r.ax == 1;
}

}  // namespace

void DosConsole::print_string(const char* text) {
    Registers r{.ax = 0x0900, .dx = near_offset(text)};
    int21(r);
}

void DosConsole::print_char(char c) {
    Registers r{.ax = 0x0200, .dx = static_cast<std::uint8_t>(c)};
    int21(r);
}

std::uint8_t DosConsole::read_line(std::uint8_t max_bytes, char* dest) {
    if (max_bytes == 0) return 0;
    if (stdin_is_device()) {
        // AH=0Ah: the size byte, the count DOS returns, the characters, CR.
        std::array<std::uint8_t, 2 + 255> buffer{};
        buffer[0] = max_bytes;
        Registers r{.ax = 0x0A00, .dx = near_offset(buffer.data())};
        int21(r);
        const std::uint8_t count = buffer[1] < max_bytes ? buffer[1] : static_cast<std::uint8_t>(max_bytes - 1);
        for (std::uint8_t i = 0; i < count; ++i) dest[i] = static_cast<char>(buffer[2 + i]);
        dest[count] = '\r';
        return count;
    }
    std::uint8_t count = 0;
    std::uint8_t byte = 0;
    bool got_any = false;
    // The program reads one line in a run, so what follows it is never
    // looked at.
    while (read_stdin_byte(byte)) {
        got_any = true;
        if (byte == CR || byte == LF) break;
        if (count < max_bytes - 1) dest[count++] = static_cast<char>(byte);
    }
    if (!got_any) {
        print_string("^C\r\n$");
        terminate(1);
    }
    dest[count] = '\r';
    return count;
}

}  // namespace talverin::dos
