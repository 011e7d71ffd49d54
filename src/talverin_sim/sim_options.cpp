#include "talverin_sim/sim_options.h"

#include "card_writer_front/card_writer_options.h"
#include "text/help_formatter.h"
#include "text/option_checks.h"
#include "text/usage_error.h"
#include "text/version.h"

#include <CLI/CLI.hpp>
#include <filesystem>

namespace talverin {
namespace {

std::optional<std::pair<char, std::string>> parse_drive(const std::string& text) {
    if (text.size() < 3 || text[1] != '=' || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    return std::pair<char, std::string>{static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))),
                                        text.substr(2)};
}

// "1,2,3": the slots of a table, with `added` among them.
std::string slot_list_with(const std::array<bool, 4>& slots, unsigned added) {
    std::string list;
    for (unsigned slot = 0; slot < 4; ++slot) {
        if (!slots[slot] && slot != added) continue;
        if (!list.empty()) list += ',';
        list += static_cast<char>('1' + slot);
    }
    return list;
}

std::string slot_list_text(const std::array<bool, 4>& slots) {
    const std::string list = slot_list_with(slots, 4);
    return list.empty() ? "none" : list;
}

// A card writer on a slot the BIOS table does not list could never be
// found: detection only tries the slots listed, so the run would wait for
// ever. Empty when the device is on a listed slot, or there is none.
std::string unlisted_device(const MachineSetup& machine, bool device_given) {
    if (!machine.device) return "";
    const PortName device = *machine.device;
    const bool lpt = device.kind == PortKind::LPT;
    const std::array<bool, 4>& slots = lpt ? machine.lpt_slots : machine.com_slots;
    if (slots[device.slot]) return "";
    const std::string option = lpt ? "--lpt" : "--com";
    const std::string fix = option + " " + slot_list_with(slots, device.slot);
    return "--device " + port_name_text(device) + (device_given ? "" : " (the default)") + ": " +
           (lpt ? "LPT" : "COM") + std::to_string(device.slot + 1) + " is not in the BIOS table (" + option + " " +
           slot_list_text(slots) + "), so the card writer would never be found there; add it: " + fix +
           (device_given ? "" : ", or name a listed slot or none with --device");
}

}  // namespace

SimCommandLine parse_sim_command_line(int argc, char** argv) {
    CLI::App app{"Runs TALVERIN on a virtual PC with an emulated card writer.", "talverin-sim"};
    use_wrapped_help(app);
    app.set_version_flag("--version", std::string("talverin-sim ") + PROGRAM_VERSION);
    SimOptions options;
    std::string lpt_slots = "1", com_slots = "1,2", device = "lpt1", line = "ack";
    std::vector<std::string> drives;
    std::uint64_t break_after_bytes = 0, break_after_reads = 0;
    CardWriterOptions card_writer;

    const CLI::Validator slot_list =
        value_check([](const std::string& text) { return parse_slot_list(text) ? "" : "not a slot list: " + text; });
    const CLI::Validator port_name = value_check(
        [](const std::string& text) { return text == "none" || parse_port_name(text) ? "" : "not a port: " + text; });
    const CLI::Validator drive_mapping = value_check([](const std::string& text) -> std::string {
        const auto drive = parse_drive(text);
        if (!drive) return "not L=DIR: " + text;
        if (!std::filesystem::is_directory(drive->second)) return "not a directory: " + drive->second;
        return "";
    });

    app.add_option("--lpt", lpt_slots, "LPT slots in the BIOS table: digits 1-4, comma-separated, or none")
        ->check(slot_list)
        ->type_name("LIST")
        ->capture_default_str();
    app.add_option("--com", com_slots, "COM slots in the BIOS table, likewise")
        ->check(slot_list)
        ->type_name("LIST")
        ->capture_default_str();
    const CLI::Option* device_option = app.add_option("--device", device,
                   "where the card writer hangs: lpt1..lpt4, com1..com4 (a slot the table lists) or none")
        ->check(port_name)
        ->type_name("PORT")
        ->capture_default_str();
    app.add_option("--line", line, "the status line the device answers on, on a parallel link")
        ->check(one_of_check({"ack", "error"}))
        ->type_name("ack|error")
        ->capture_default_str();
    app.add_option("--drive", drives,
                   "map DOS drive L: to host directory DIR (repeatable; the first is the current drive)")
        ->check(drive_mapping)
        ->type_name("L=DIR")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    app.add_option("--image", options.image_file,
                   "send the card image file IMAGE (cardimg build) instead of a tree; only /C and /P may "
                   "follow; one that is not sound is refused first, exit 255")
        ->type_name("IMAGE");
    app.add_option("--card", options.card_file, "write the card image the device assembled")->type_name("FILE");
    app.add_option("--wire", options.wire_file, "write every byte the device received after the link opened")
        ->type_name("FILE");
    app.add_option("--report", options.report_file, "write a JSON report of the run")->type_name("FILE");
    card_writer.add_to(app);
    auto* break_bytes = app.add_option("--break-after-bytes", break_after_bytes,
                                       "press Ctrl-Break right after the device's Nth byte (0: as the link opens)")
                            ->check(whole_number_check())
                            ->type_name("N");
    auto* break_reads = app.add_option("--break-after-reads", break_after_reads,
                                       "press Ctrl-Break right after the program's Nth port read")
                            ->check(whole_number_check())
                            ->type_name("N");
    app.add_flag("--refuse-memory", options.refuse_memory, "the platform refuses to shrink the memory block");
    app.add_flag("--progress", options.progress,
                 "show the transfer's progress on stderr, redrawn in place on a terminal, a line at a time otherwise");
    double silence = 0;
    auto* silence_option =
        app.add_option("--silence-notice", silence,
                       "seconds without an answer in detection, or without a byte taken, before a notice on "
                       "stderr, from 0.01 to 3600 (default 10 and 5)")
            ->check(number_range_check(0.01, 3600.0, "a number of seconds"))
            ->type_name("SECONDS");
    app.add_option("WORD", options.words, "the program's command line")->type_name("");

    constexpr char PROGRAM[] = "talverin-sim";
    constexpr char USAGE[] = "usage: talverin-sim [OPTION]... [--] [WORD]...  (--help for the options)";
    const auto usage_error = [&](const std::string& what) {
        tell_usage_error(PROGRAM, what, USAGE);
        return SimCommandLine{std::nullopt, 2};
    };
    if (const auto status = parse_or_refuse(app, argc, argv, PROGRAM, USAGE)) return {std::nullopt, *status};

    options.machine.lpt_slots = *parse_slot_list(lpt_slots);
    options.machine.com_slots = *parse_slot_list(com_slots);
    options.machine.device = parse_port_name(device);
    const std::string unlisted = unlisted_device(options.machine, device_option->count() > 0);
    if (!unlisted.empty()) return usage_error(unlisted);
    options.machine.device_config.line = line == "ack" ? AnswerLine::ACK : AnswerLine::ERROR;
    card_writer.apply(options.machine.device_config);
    // The wire is as large as the card: kept only for the file that asks for it.
    options.machine.device_config.keep_wire = !options.wire_file.empty();
    if (*break_bytes) options.break_after_bytes = break_after_bytes;
    if (*break_reads) options.break_after_reads = break_after_reads;
    if (*silence_option) options.silence_notice_seconds = silence;
    for (const std::string& text : drives) options.drives.push_back(*parse_drive(text));
    return {std::move(options), 0};
}

}  // namespace talverin
