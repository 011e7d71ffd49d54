// Bytes per second that send_byte moves to the emulated card writer over
// the virtual parallel and serial ports.

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>

#include "run/program.h"
#include "link/link_setup.h"
#include "link/send_byte.h"
#include "platform/virtual/virtual_pc.h"

namespace talverin {
namespace {

MachineSetup link_machine(PortName device) {
    MachineSetup setup;
    setup.lpt_slots = {true, false, false, false};
    setup.com_slots = {true, false, false, false};
    setup.device = device;
    // The device only paces and counts, so the figure is the link's own.
    setup.device_config.keep_wire = false;
    setup.device_config.check_units = false;
    return setup;
}

void send_byte_to_device(benchmark::State& state, PortName device) {
    std::istringstream console_in;
    std::ostringstream console_out;
    VirtualPc pc(console_in, console_out, link_machine(device));
    auto program = std::make_unique<Program>(pc.platform());
    setup_link(*program);

    std::uint8_t byte = 0;
    for (auto _ : state) send_byte(*program, byte++);

    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["port_reads_per_byte"] = benchmark::Counter(
        static_cast<double>(pc.ports.bus.reads()) / static_cast<double>(state.iterations()));
    if (pc.ports.device->bytes_received() != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("the device lost bytes");
}

BENCHMARK_CAPTURE(send_byte_to_device, parallel, PortName{PortKind::LPT, 0});
BENCHMARK_CAPTURE(send_byte_to_device, serial, PortName{PortKind::COM, 0});

}  // namespace
}  // namespace talverin

BENCHMARK_MAIN();
