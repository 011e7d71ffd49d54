#pragma once
// One run of the whole program in this process with the hosted platform's
// services, its ports opened by a test's opener.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "control/driver.h"
#include "platform/linux/command_tail.h"
#include "platform/linux/host_dos_tree.h"
#include "platform/linux/host_files.h"
#include "platform/linux/host_notices.h"
#include "platform/linux/host_tree_listing.h"
#include "platform/hosted/hosted_console.h"
#include "platform/hosted/hosted_ctrl_break.h"
#include "platform/hosted/hosted_port_bus.h"
#include "platform/hosted/hosted_port_table.h"
#include "platform/linux/host_process.h"
#include "platform/hosted/port_opener.h"
#include "platform_hosted/temp_tree.h"

namespace talverin::testing {

// The program's exit code; `console` gets what it printed.
inline std::uint8_t run_hosted(const std::vector<std::string>& words, PortOpener& opener, std::ostream& notes,
                               std::string& console, RunOptions options = {}) {
    HostDosTree tree = HostDosTree::linux_root();
    const auto tail = build_command_tail(words, [&tree](const std::string& word) {
        return tree.dos_form_of_host_path(word);
    });
    HostProcess process(tail.value_or(CommandTail{}));
    TempTree scratch;
    const std::string console_path = scratch.path("console");
    const int console_fd = open(console_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::uint8_t code = 0;
    {
        HostedConsole console_out(console_fd, -1);
        HostedCtrlBreak ctrl_break;
        HostNotices notices(&notes, {}, {}, {});
        HostTreeListing listing(tree, &notices);
        HostFiles files([&tree](std::string_view dos_path) { return tree.host_path_of_dos_path(dos_path); });
        HostedPortTable table(opener, notes);
        HostedPortBus bus(table);
        NoProgress progress;
        code = run_program(Platform{process, console_out, listing, files, ctrl_break, table, bus, notices, progress},
                           options);
    }
    // This process goes on after the run.
    HostedCtrlBreak::release_held_signals();
    close(console_fd);
    std::ifstream in(console_path, std::ios::binary);
    console.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return code;
}

}  // namespace talverin::testing
