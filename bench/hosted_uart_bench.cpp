// The termios-backed UART on a pseudo-terminal: what an idle LSR read costs
// (it waits briefly for input, which sets how long the link layer's answer
// windows of LSR reads last), and how fast THR writes reach the far end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/termios_uart.h"

namespace talverin {
namespace {

struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        grantpt(master);
        unlockpt(master);
        slave_path = ptsname(master);
    }
    ~Pty() { close(master); }
    int master;
    std::string slave_path;
};

void idle_lsr_read(benchmark::State& state) {
    Pty pty;
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    auto uart = opener.open_serial(pty.slave_path, "COM1").registers;
    for (auto _ : state) benchmark::DoNotOptimize(uart->read(TermiosUart::LSR));
}

void thr_write_to_far_end(benchmark::State& state) {
    Pty pty;
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    auto uart = opener.open_serial(pty.slave_path, "COM1").registers;
    char sink[4096];
    std::uint8_t byte = 0;
    for (auto _ : state) {
        uart->write(TermiosUart::RBR_THR, byte++);
        if (byte == 0) {
            while (read(pty.master, sink, sizeof sink) > 0) {
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(idle_lsr_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(thr_write_to_far_end)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talverin

BENCHMARK_MAIN();
