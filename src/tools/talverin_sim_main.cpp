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
    std::string lpt_slots = "1", com_slots = "1,2", device = "lpt1", line = "ack";
    std::uint64_t break_after_reads = 0;
    const CLI::Validator slot_list(
        [](std::string& text) { return talverin::parse_slot_list(text) ? "" : "not a slot list: " + text; }, "LIST");
    const CLI::Validator port_name(
        [](std::string& text) {
            return text == "none" || talverin::parse_port_name(text) ? "" : "not a port: " + text;
        },
        "PORT");
    app.add_option("--lpt", lpt_slots, "LPT slots in the BIOS table: digits 1-4, comma-separated, or none")
        ->check(slot_list)
        ->capture_default_str();
    app.add_option("--com", com_slots, "COM slots in the BIOS table, likewise")->check(slot_list)->capture_default_str();
    app.add_option("--device", device, "where the card writer hangs: lpt1..lpt4, com1..com4 or none")
        ->check(port_name)
        ->capture_default_str();
    app.add_option("--line", line, "the status line the device answers on, on a parallel link")
        ->check(CLI::IsMember({"ack", "error"}))
        ->capture_default_str();
    auto* break_reads = app.add_option("--break-after-reads", break_after_reads,
                                       "press Ctrl-Break right after the program's Nth port read");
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

    talverin::MachineSetup setup;
    setup.lpt_slots = *talverin::parse_slot_list(lpt_slots);
    setup.com_slots = *talverin::parse_slot_list(com_slots);
    setup.device = talverin::parse_port_name(device);
    setup.device_config.line = line == "ack" ? talverin::AnswerLine::ACK : talverin::AnswerLine::ERROR;
    talverin::VirtualPc pc(std::cin, std::cout, setup);
    if (*break_reads) pc.ctrl_break.press_after_reads(break_after_reads);
    const auto tail = talverin::build_command_tail(words, nullptr);
    if (!tail) {
        pc.console.print_string(talverin::MSG_COMMAND_LINE_TOO_LONG);
        return 255;
    }
    pc.process.tail = *tail;
    pc.process.refuse_resize = refuse_memory;
    return talverin::run_program(pc.platform());
}
