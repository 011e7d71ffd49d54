#pragma once
// The virtual PC: every platform service of a run, observable by tests and
// driven by talverin-sim.

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>

#include "platform/linux/host_notices.h"
#include "platform/linux/host_progress.h"
#include "platform/platform.h"
#include "platform/virtual/silence_pacing.h"
#include "platform/virtual/virtual_console.h"
#include "platform/virtual/virtual_ctrl_break.h"
#include "platform/virtual/virtual_disk.h"
#include "platform/virtual/virtual_files.h"
#include "platform/virtual/virtual_ports.h"
#include "platform/virtual/virtual_process.h"

namespace talverin {

class VirtualPc {
public:
    VirtualPc(std::istream& console_in, std::ostream& console_out, const MachineSetup& setup = {})
        : console(console_in, console_out, ctrl_break), ports(setup) {
        disk.set_notices(&notices);
        ports.table.set_lookup_observer([this](std::uint64_t lookups) {
            ctrl_break.table_lookups_done(lookups);
            if (lookups % PROGRESS_POLL_LOOKUPS == 0) waiting();
        });
        // The bus and the device report only what something waits for: a
        // call per read or per byte would cost more than the access itself.
        ports.bus.set_read_observer([this](std::uint64_t reads) {
            ctrl_break.port_reads_done(reads);
            if (reads % PROGRESS_POLL_READS == 0) waiting();
            return next_observed_read(reads);
        });
        ports.bus.observe_at(next_observed_read(ports.bus.reads()));
        ports.bus.set_wake_flag(VirtualCtrlBreak::press_asked());
        ctrl_break.set_script_hook([this] { follow_break_script(); });
    }
    VirtualPc(const VirtualPc&) = delete;
    VirtualPc& operator=(const VirtualPc&) = delete;

    // How often the machine lets the progress look at the time: the waits
    // of a stalled link or a silent detection make no other call.
    static constexpr std::uint64_t PROGRESS_POLL_READS = 4096;
    static constexpr std::uint64_t PROGRESS_POLL_LOOKUPS = 64;

    Platform platform() {
        Progress& progress = shown_progress_ ? static_cast<Progress&>(*shown_progress_) : no_progress_;
        return Platform{process, console, disk, files, ctrl_break, ports.table, ports.bus, notices, progress};
    }

    // Progress shown on a host's stderr (talverin-sim); without it the
    // machine shows none and the hook costs nothing.
    void show_progress(std::unique_ptr<HostProgress> progress) {
        shown_progress_ = std::move(progress);
        // As on the hosted platform: the device's pace as the wire shows it.
        if (shown_progress_) shown_progress_->set_wire_count([this] { return ports.bus.writes(); });
        console.set_status_line(shown_progress_.get());
        ports.bus.observe_at(next_observed_read(ports.bus.reads()));
    }

    // Lets the host rest, through `rest`, while a silence notice of the
    // progress shown stands (talverin-sim): a machine nobody answers then
    // costs the host little. `now` is the host's clock.
    using Rest = std::function<void(std::chrono::nanoseconds)>;
    void rest_when_silent(Rest rest, HostProgress::NowFunction now = &HostProgress::Clock::now) {
        rest_ = std::move(rest);
        host_now_ = now;
    }

    VirtualProcess process;
    VirtualCtrlBreak ctrl_break;
    VirtualConsole console;
    VirtualDisk disk;
    VirtualFiles files{disk};
    VirtualPorts ports;
    // Kept for tests to read; talverin-sim also shows them on stderr.
    HostNotices notices{nullptr, [this] { return disk.host_failure(); }, [this] { return files.host_failure(); },
                        [this](const char* dos_path) { return disk.listed_host_path_of_dos_path(dos_path); }};

private:
    std::uint64_t next_observed_read(std::uint64_t reads) const {
        std::uint64_t next = (reads / PROGRESS_POLL_READS + 1) * PROGRESS_POLL_READS;
        const auto press = ctrl_break.press_read();
        if (press && *press > reads && *press < next) next = *press;
        return next;
    }

    void follow_break_script() {
        if (ports.device && ctrl_break.awaits_device_bytes() && !device_bytes_followed_) {
            ports.device->set_byte_observer([this](std::uint64_t bytes) { ctrl_break.device_bytes_received(bytes); });
            device_bytes_followed_ = true;
        }
        ports.bus.observe_at(next_observed_read(ports.bus.reads()));
    }

    // Now and then from the machine's port reads and table lookups, which
    // are all a waiting program does.
    void waiting() {
        console.flush_if_due();
        if (!shown_progress_) return;
        shown_progress_->poll();
        if (!rest_) return;
        const std::uint64_t steps = ports.bus.reads() + ports.table.lookups();
        // A machine that is answered does not look at the host's clock.
        const bool silent = shown_progress_->silence_noticed();
        const auto span = pacing_.rest(steps, silent ? host_now_() : HostProgress::Clock::time_point{}, silent);
        if (span > std::chrono::nanoseconds::zero()) rest_(span);
    }

    NoProgress no_progress_;
    std::unique_ptr<HostProgress> shown_progress_;
    bool device_bytes_followed_ = false;
    Rest rest_;
    HostProgress::NowFunction host_now_ = &HostProgress::Clock::now;
    SilencePacing pacing_;
};

}  // namespace talverin
