// talverin-sim: the program on the virtual PC.

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "control/driver.h"
#include "platform/command_tail.h"
#include "platform/virtual/virtual_pc.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Runs TALVERIN on a virtual PC with an emulated card writer."};
    app.set_version_flag("--version", std::string("talverin-sim 3.3"));
    std::vector<std::string> words;
    bool refuse_memory = false;
    app.add_flag("--refuse-memory", refuse_memory, "the platform refuses to shrink the memory block");
    app.add_option("words", words, "the command line of the program");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "talverin-sim: " << e.what() << "\n"
                  << "usage: talverin-sim [OPTION]... [--] [WORD]...  (--help for the options)\n";
        return 2;
    }

    talverin::VirtualPc pc(std::cin, std::cout);
    const auto tail = talverin::build_command_tail(words, nullptr);
    if (!tail) {
        pc.console.print_string(talverin::MSG_COMMAND_LINE_TOO_LONG);
        return 255;
    }
    pc.process.tail = *tail;
    pc.process.refuse_resize = refuse_memory;
    return talverin::run_program(pc.platform());
}
