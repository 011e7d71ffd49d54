#include "talverin/hosted_main.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "control/driver.h"
#include "platform/linux/command_tail.h"
#include "platform/hosted/hosted_platform.h"
#include "text/shown_bytes.h"
#include "run/exits.h"
#include "talverin/command_line_hints.h"
#include "talverin/first_wait_progress.h"
#include "talverin/hosted_front_end.h"
#include "talverin/hosted_image_run.h"
#include "talverin/refused_word.h"

namespace talverin {

int hosted_main(int argc, char** argv, PortOpener* opener) {
    if (const auto answered = answer_front_end(argc, argv, std::cout)) return *answered;
    std::signal(SIGPIPE, SIG_IGN);
    if (const auto image = image_words(argc, argv)) return hosted_image_run(argv[0], *image, opener);
    try {
        const std::vector<std::string> words(argv + 1, argv + argc);
        const auto hosted = opener != nullptr ? std::make_unique<HostedPlatform>(words, *opener)
                                              : std::make_unique<HostedPlatform>(words);
        if (!hosted->command_line_fits()) {
            hosted->console().print_string(MSG_COMMAND_LINE_TOO_LONG);
            return 255;
        }
        CommandLineHints hints(argv[0], words, hosted->dos_path_rewriter());
        const Platform services = hosted->platform();
        FirstWaitProgress progress(services.progress, [&hints] { hints.tell_standing(std::cerr); });
        const Platform platform{services.process,    services.console,    services.listing,
                                services.files,      services.ctrl_break, services.port_table,
                                services.port_io,    services.notices,    progress};
        const std::uint8_t code = run_program(platform, RunOptions{.check_tree_before_link = true});
        if (code == EXIT_ERROR) {
            hints.tell_standing(std::cerr);
            if (const auto refused = word_refused_by_switches(words, hints.rewrite(), platform)) {
                hints.tell_refused(std::cerr, *refused);
            } else {
                hints.tell_missing_paths(std::cerr);
            }
        }
        return code;
    } catch (const std::exception& e) {
        // The hosted platform has put the ports back by now.
        std::cerr << "talverin: internal error: " << shown_bytes(e.what()) << "\n";
        return 255;
    }
}

}  // namespace talverin
