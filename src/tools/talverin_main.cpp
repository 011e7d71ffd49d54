// talverin: the program on the hosted Linux platform.

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "control/driver.h"
#include "platform/command_tail.h"
#include "platform/hosted/hosted_platform.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        talverin::HostedPlatform hosted(std::vector<std::string>(argv + 1, argv + argc));
        if (!hosted.command_line_fits()) {
            hosted.console().print_string(talverin::MSG_COMMAND_LINE_TOO_LONG);
            return 255;
        }
        return talverin::run_program(hosted.platform());
    } catch (const std::exception& e) {
        // The hosted platform has put the signal actions back by now.
        std::cerr << "talverin: internal error: " << e.what() << "\n";
        return 255;
    }
}
