#include "tools/hosted_main.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "control/driver.h"
#include "platform/command_tail.h"
#include "platform/hosted/hosted_platform.h"
#include "tools/hosted_front_end.h"

namespace talverin {

int hosted_main(int argc, char** argv, PortOpener* opener) {
    if (const auto answered = answer_front_end(argc, argv, std::cout)) return *answered;
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::vector<std::string> words(argv + 1, argv + argc);
        const auto hosted = opener != nullptr ? std::make_unique<HostedPlatform>(words, *opener)
                                              : std::make_unique<HostedPlatform>(words);
        if (!hosted->command_line_fits()) {
            hosted->console().print_string(MSG_COMMAND_LINE_TOO_LONG);
            return 255;
        }
        return run_program(hosted->platform());
    } catch (const std::exception& e) {
        // The hosted platform has put the ports back by now.
        std::cerr << "talverin: internal error: " << e.what() << "\n";
        return 255;
    }
}

}  // namespace talverin
