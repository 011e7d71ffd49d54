#pragma once
// All hosted services of one run, bundled. The command tail, the listing
// and the files all see the tree through one DOS view, so an alias means
// the same file to each of them for the whole run.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/command_tail.h"
#include "platform/linux/console_first_stream.h"
#include "platform/linux/host_dos_tree.h"
#include "platform/linux/host_files.h"
#include "platform/linux/host_notices.h"
#include "platform/linux/host_progress.h"
#include "platform/linux/host_tree_listing.h"
#include "platform/hosted/control_echo.h"
#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/hosted_console.h"
#include "platform/hosted/hosted_ctrl_break.h"
#include "platform/hosted/hosted_port_bus.h"
#include "platform/hosted/hosted_port_table.h"
#include "platform/hosted/idle_reads.h"
#include "platform/linux/host_process.h"
#include "platform/linux/terminal_progress.h"
#include "platform/platform.h"

namespace talverin {

class HostedPlatform {
public:
    explicit HostedPlatform(const std::vector<std::string>& words) : HostedPlatform(words, nullptr) {}
    // The ports' devices are opened by `opener` instead of the real one; a
    // rig that plays the modem lines a pseudo-terminal lacks puts its own.
    HostedPlatform(const std::vector<std::string>& words, PortOpener& opener) : HostedPlatform(words, &opener) {}

    // False when the words make a longer command line than DOS hands over.
    bool command_line_fits() const { return tail_.has_value(); }

    Platform platform() {
        return Platform{process_, console_, listing_, files_, ctrl_break_, port_table_, port_bus_, notices_, progress_};
    }
    Console& console() { return console_; }
    // How the run hands a word that names a host file over: in its DOS form.
    DosPathRewriter dos_path_rewriter() const {
        return [this](const std::string& word) { return tree_.dos_form_of_host_path(word); };
    }

private:
    HostedPlatform(const std::vector<std::string>& words, PortOpener* opener)
        : tail_(build_command_tail(words, dos_path_rewriter())),
          process_(tail_.value_or(CommandTail{})),
          port_opener_(opener != nullptr ? *opener : device_opener_) {
        if (progress_settings_.status_line) console_.set_status_line(&progress_);
        progress_.set_lineless_ports([this] { return port_table_.lineless_ports(); });
        // The device's pace as the wire shows it, and the loss of its port.
        progress_.set_wire_count([this] { return port_bus_.writes(); });
        port_table_.when_a_port_is_gone([this] { progress_.port_gone(); });
        notices_.set_dos_names_of([this](const char* dos_path) { return tree_.dos_names_of(dos_path); });
    }

    HostDosTree tree_ = HostDosTree::linux_root();
    std::optional<CommandTail> tail_;
    HostProcess process_;
    // Before the console and the ports, so it outlives what shows it.
    ProgressSettings progress_settings_ =
        progress_settings(std::getenv("TALVERIN_PROGRESS"), std::getenv("TALVERIN_SILENCE_NOTICE"));
    HostProgress progress_{std::cerr, progress_settings_, [this] { return port_table_.present_ports(); },
                           [] { return terminal_width(); }};
    HostedConsole console_;
    // Everything that writes to stderr is declared after it.
    ConsoleFirstStream stderr_after_console_{console_, std::cerr,
                                             progress_settings_.status_line ? &progress_ : nullptr,
                                             same_terminal()};
    // The terminal's echo of control characters, off while the program
    // takes Ctrl-C itself; it outlives the break handling.
    ControlEcho control_echo_;
    HostedCtrlBreak ctrl_break_{&control_echo_};
    HostNotices notices_{&std::cerr, [this] { return listing_.last_failure(); },
                         [this] { return files_.last_failure(); },
                         [this](const char* dos_path) { return tree_.listed_host_path_of_dos_path(dos_path); }};
    HostTreeListing listing_{tree_, &notices_};
    HostFiles files_{[this](std::string_view dos_path) { return tree_.listed_host_path_of_dos_path(dos_path); }};
    // Declared last, so the ports are closed, and their ttys' settings put
    // back, before anything else goes.
    DevicePortOpener device_opener_{std::cerr};
    PortOpener& port_opener_;
    // The platform's waits: what is held back is seen while the program waits.
    HostedPortTable port_table_{port_opener_, std::cerr, [this] {
        console_.flush();
        IdleReads::rest_between_passes();
        progress_.poll();
    }};
    HostedPortBus port_bus_{port_table_, [this] {
        console_.flush_if_due();
        progress_.poll();
    }};
};

}  // namespace talverin
