// talverin-ports: what the hosted port table sees, slot by slot, with the
// live line states; changes nothing.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "ports/device_access.h"
#include "ports/line_watch.h"
#include "ports/port_survey.h"
#include "ports/survey_json.h"
#include "ports/survey_text.h"
#include "text/help_formatter.h"
#include "text/json_bytes.h"
#include "text/usage_error.h"
#include "text/version.h"

namespace {

using namespace talverin::ports;

constexpr int EXIT_USAGE = 2;

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void request_stop(int) { stop_requested.store(true); }

// Without SA_RESTART, so a sleep or a waiting claim ends at once.
void stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    for (const int each : {SIGINT, SIGTERM, SIGHUP}) sigaction(each, &action, nullptr);
}

void sleep_for(std::chrono::milliseconds span) {
    const timespec pause{static_cast<time_t>(span.count() / 1000), static_cast<long>(span.count() % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{
        "Shows the port table as talverin sees it: for COM1..COM4 and LPT1..LPT4 the device "
        "(TALVERIN_COMn, TALVERIN_LPTn or the default), present or why not, and the live line "
        "states. It changes no line and no setting, and takes no port from another program.",
        "talverin-ports"};
    talverin::use_wrapped_help(app);
    app.footer("Exit status: 0 done (--watch: ended by Ctrl-C); 1 the output could not be written; 2 bad usage.");
    app.set_version_flag("--version", std::string("talverin-ports ") + talverin::PROGRAM_VERSION);

    bool json = false, watch = false;
    SurveyPlaces places;
    SurveyOptions options;
    std::vector<std::string> lock_dirs;
    CLI::Option* json_option = app.add_flag("--json", json, "print the table once as JSON");
    app.add_flag("--watch", watch,
                 "show the table and read the lines again 10 times a second until Ctrl-C; not with --json")
        ->excludes(json_option);
    app.add_flag("--open", options.open_serial,
                 "open serial ports that have modem lines to read them, although the kernel raises their "
                 "DTR and RTS as they are opened");
    app.add_option("--sysfs-root", places.sysfs_root, "read sysfs here instead of /sys (for testing)")
        ->type_name("DIR");
    app.add_option("--proc-root", places.proc_root, "read procfs here instead of /proc (for testing)")
        ->type_name("DIR");
    app.add_option("--lock-dir", lock_dirs,
                   "look for UUCP lock files here instead of /var/lock and /run/lock; may be given again "
                   "(for testing)")
        ->type_name("DIR");
    if (const auto status = talverin::parse_or_refuse(app, argc, argv, "talverin-ports",
                                                      "usage: talverin-ports [--json | --watch] [--open]  (--help for more)",
                                                      EXIT_USAGE)) {
        return *status;
    }
    if (!lock_dirs.empty()) places.lock_dirs = lock_dirs;

    if (watch) stop_on_signals();
    DeviceAccess access;
    std::vector<SurveyedSlot> slots = survey_ports(port_table_settings(), places, options, access);
    if (json) {
        std::cout << talverin::json_text(survey_json(slots)) << "\n";
    } else if (watch) {
        watch_lines(slots, std::cout, isatty(STDOUT_FILENO) == 1,
                    WatchSeams{[] { return stop_requested.load(); }, sleep_for});
    } else {
        std::cout << survey_text(slots);
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
