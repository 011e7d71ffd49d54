// What the progress hook costs on the data path: whole transfers of a
// 4 MiB file through the virtual parallel port, with the machine showing
// no progress and with a status line drawn (into a stream nobody reads),
// run alternately in one process. Prints bytes per second of each and
// their ratio.

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "control/driver.h"
#include "platform/linux/command_tail.h"
#include "platform/linux/host_progress.h"
#include "platform/virtual/virtual_pc.h"

namespace talverin {
namespace {

constexpr std::uint64_t FILE_SIZE = std::uint64_t{4} << 20;

}  // namespace

constexpr int RUNS = 7;

namespace {

double bytes_per_second(bool with_progress) {
    std::istringstream console_in;
    std::ostringstream console_out;
    std::ostringstream nobody_reads;
    MachineSetup setup;
    setup.device_config.keep_wire = false;
    VirtualPc pc(console_in, console_out, setup);
    pc.disk.drive('C').add_dir("SRC").add_file("BIG.DAT", FILE_SIZE);
    const char tail[] = " C:\\SRC";
    pc.process.tail = CommandTail::from(tail, sizeof tail - 1);
    if (with_progress) {
        ProgressSettings settings;
        settings.status_line = settings.terminal = true;
        pc.show_progress(std::make_unique<HostProgress>(nobody_reads, settings, [] { return std::string(); }));
    }
    const auto start = std::chrono::steady_clock::now();
    const std::uint8_t code = run_program(pc.platform());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0 || !pc.ports.device->card().complete()) {
        std::fprintf(stderr, "progress_hook_bench: the transfer failed\n");
        std::exit(1);
    }
    return static_cast<double>(FILE_SIZE) / seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace
}  // namespace talverin

int main() {
    std::vector<double> without, with;
    for (int run = 0; run < talverin::RUNS; ++run) {
        without.push_back(talverin::bytes_per_second(false));
        with.push_back(talverin::bytes_per_second(true));
    }
    const double plain = talverin::median(without);
    const double shown = talverin::median(with);
    std::printf("4 MiB through the virtual parallel port, median of %d runs each\n", talverin::RUNS);
    std::printf("  without progress  %12.0f B/s\n", plain);
    std::printf("  with progress     %12.0f B/s\n", shown);
    std::printf("  ratio             %12.3f\n", shown / plain);
    return 0;
}
