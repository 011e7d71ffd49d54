// talverin-sim: the program on the virtual PC, with the emulated card writer
// on one of its ports.

#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <filesystem>
#include <iostream>
#include <string>

#include "card_files/image_to_send.h"
#include "control/driver.h"
#include "platform/linux/command_tail.h"
#include "platform/linux/console_first_stream.h"
#include "platform/linux/terminal_progress.h"
#include "platform/virtual/virtual_pc.h"
#include "card_files/image_send.h"
#include "talverin_sim/sim_options.h"
#include "card_writer_front/sim_output_file.h"
#include "talverin_sim/sim_report.h"
#include "talverin_sim/sim_verdict.h"

namespace {

constexpr int EXIT_NOT_WRITTEN = 3;
constexpr int EXIT_DEVICE_FAULT = 4;
// As the program refuses: the image was never sent.
constexpr int EXIT_IMAGE_REFUSED = 255;

extern "C" void press_break(int) {
    talverin::VirtualCtrlBreak::press_soon();
}

void hold_break_signals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int each : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, each);
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

// The present slots, as the detection notice names them.
std::string slots_of(const talverin::VirtualPc& pc) {
    std::string slots;
    for (const talverin::PortKind kind : {talverin::PortKind::COM, talverin::PortKind::LPT}) {
        for (unsigned slot = 0; slot < 4; ++slot) {
            const talverin::PortName name{kind, slot};
            if (!pc.ports.present(name)) continue;
            if (!slots.empty()) slots += ", ";
            for (const char c : talverin::port_name_text(name)) slots += static_cast<char>(std::toupper(c));
        }
    }
    return slots;
}

std::unique_ptr<talverin::HostProgress> sim_progress(const talverin::SimOptions& options, const talverin::VirtualPc& pc) {
    const std::string silence =
        options.silence_notice_seconds ? std::to_string(*options.silence_notice_seconds) : std::string();
    const talverin::ProgressSettings settings =
        talverin::progress_settings(options.progress ? "1" : "0", silence.c_str());
    auto progress = std::make_unique<talverin::HostProgress>(std::cerr, settings, [&pc] { return slots_of(pc); },
                                                             [] { return talverin::terminal_width(); });
    if (settings.status_line) progress->guard(std::cerr);
    return progress;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit fails the write, which then leaves nothing in part.
    std::signal(SIGXFSZ, SIG_IGN);
    const talverin::SimCommandLine command_line = talverin::parse_sim_command_line(argc, argv);
    if (!command_line.options) return command_line.exit_status;
    const talverin::SimOptions& options = *command_line.options;

    // An image to send is checked before anything else, so one that is not
    // sound leaves every output as it was.
    std::optional<talverin::cardimg::ImageToSend> image;
    std::vector<std::string> errors;
    if (!options.image_file.empty()) {
        image.emplace();
        if (!image->open(options.image_file, errors)) {
            for (const std::string& error : errors) std::cerr << "talverin-sim: " << error << "\n";
            return EXIT_IMAGE_REFUSED;
        }
    }

    talverin::SimOutputFile card_file(options.card_file), wire_file(options.wire_file),
        report_file(options.report_file);
    // A run that ends before the device holds any of a card leaves the
    // card's path as it was: no empty file made, no earlier card emptied.
    card_file.leave_as_found_when_nothing_comes();
    const std::array<talverin::SimOutputFile*, 3> outputs{&card_file, &wire_file, &report_file};
    if (!talverin::open_sim_outputs(outputs)) return EXIT_NOT_WRITTEN;

    talverin::VirtualPc pc(std::cin, std::cout, options.machine);
    // The console is stdout, byte for byte; what it cannot say goes here.
    pc.notices.set_output(&std::cerr);
    pc.show_progress(sim_progress(options, pc));
    // Cut short by the break key's signal, which has no SA_RESTART.
    pc.rest_when_silent([](std::chrono::nanoseconds span) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
        const timespec pause{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
        nanosleep(&pause, nullptr);
    });
    // The console's text reaches the screen before a stderr line, and on a
    // shared terminal that line starts on a line of its own.
    talverin::ConsoleFirstStream stderr_after_console(pc.console, std::cerr, nullptr, talverin::same_terminal());
    // A user stops the simulation as the program is stopped: the break key,
    // from a terminal, a service manager or a hang-up alike.
    struct sigaction press {};
    press.sa_handler = press_break;
    sigemptyset(&press.sa_mask);
    sigaction(SIGINT, &press, nullptr);
    sigaction(SIGTERM, &press, nullptr);
    sigaction(SIGHUP, &press, nullptr);
    if (options.drives.empty()) {
        // As on the hosted platform: Z: is "/", its current directory the host's.
        pc.disk.map_host_drive('Z', "/", std::filesystem::current_path().string());
    }
    for (const auto& [letter, dir] : options.drives) {
        pc.disk.map_host_drive(letter, std::filesystem::absolute(dir).lexically_normal().string());
    }
    if (options.break_after_bytes) pc.ctrl_break.press_after_device_bytes(*options.break_after_bytes);
    if (options.break_after_reads) pc.ctrl_break.press_after_reads(*options.break_after_reads);
    pc.process.refuse_resize = options.refuse_memory;

    const auto tail = talverin::build_command_tail(
        options.words, [&pc](const std::string& word) { return pc.disk.dos_form_of_host_path(word); });
    std::uint8_t code = 255;
    if (tail && image) {
        pc.process.tail = *tail;
        const talverin::Platform services = pc.platform();
        if (!image->walk(services, errors)) {
            for (const std::string& error : errors) std::cerr << "talverin-sim: " << error << "\n";
            return EXIT_IMAGE_REFUSED;
        }
        code = talverin::send_image(services, services.progress, *image);
    } else if (tail) {
        pc.process.tail = *tail;
        code = talverin::run_program(pc.platform());
    } else {
        pc.console.print_string(talverin::MSG_COMMAND_LINE_TOO_LONG);
    }
    // The run is over: from here to the end the break key's signals are
    // held, so none can cut the outputs short or change the exit code.
    hold_break_signals();
    // On a terminal the shell's prompt follows on a line of its own, as
    // after talverin; a pipe or a file gets the DOS console's bytes.
    if (isatty(STDOUT_FILENO) == 1) pc.console.end_last_line();
    std::cout.flush();

    const talverin::CardWriter* device = pc.ports.device.get();
    const std::vector<std::string> faults = talverin::device_faults(device, code);
    for (const std::string& fault : faults) std::cerr << "talverin-sim: " << fault << "\n";

    // Kept whatever the outcome: a faulty run is what they are looked at for.
    // The report last, so that it gives the code the sim ends with. A file
    // named twice holds what was written last: a card withdrawn for having
    // nothing comes back as the other output.
    const std::vector<std::uint8_t> none;
    bool written = card_file.write(device ? device->card().image() : std::span<const std::uint8_t>(none));
    written &= wire_file.write(device ? device->wire() : none);

    // The program's own code stands unless the sim lost what it was asked to
    // keep, or the device disowns the run; the report's exit_code keeps the
    // program's code, its sim_exit_code the sim's.
    const int sim_code = !written ? EXIT_NOT_WRITTEN : !faults.empty() ? EXIT_DEVICE_FAULT : code;
    written &= talverin::write_sim_report(report_file, pc, code, sim_code);
    return written ? sim_code : EXIT_NOT_WRITTEN;
}
