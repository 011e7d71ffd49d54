#include "tools/device_options.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/version.h"

namespace talverin {

DeviceCommandLine parse_device_command_line(int argc, char** argv) {
    CLI::App app{"The emulated card writer on a serial line or a socket, for a PC running talverin."};
    app.set_version_flag("--version", std::string("talverin-device ") + PROGRAM_VERSION);
    DeviceOptions options;
    std::string listen_text;
    std::uint64_t stall_after_bytes = 0;
    unsigned ignore_enq = 0;
    std::uint64_t card_capacity = CardWriterConfig{}.capacity;

    const CLI::Validator listen_address(
        [](std::string& text) {
            std::string why;
            return parse_listen_address(text, why) ? std::string() : why;
        },
        "");

    auto* serial = app.add_option("--serial", options.serial_path,
                                  "the tty on a null-modem cable to the PC (raw, 38400 8N1, held exclusively)")
                       ->type_name("TTY");
    auto* listen = app.add_option("--listen", listen_text,
                                  "wait for one connection on unix:PATH or tcp:[ADDRESS:]PORT (ADDRESS default "
                                  "127.0.0.1); data only, the PC's side plays the modem lines")
                       ->check(listen_address)
                       ->type_name("ADDRESS");
    serial->excludes(listen);
    app.add_option("--card", options.card_file, "write the card image the device assembled")->type_name("FILE");
    app.add_option("--wire", options.wire_file, "write every byte the device received after the link opened")
        ->type_name("FILE");
    app.add_option("--report", options.report_file, "write a JSON report of what the device received")
        ->type_name("FILE");
    // Image offsets are 32-bit: a larger memory could never be filled.
    app.add_option("--card-capacity", card_capacity,
                   "the card writer's memory in bytes (K, M: 1024s); a unit placed beyond it is refused")
        ->transform(CLI::AsSizeValue(false).description(""))
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 32).description(""))
        ->type_name("BYTES")
        ->capture_default_str();
    auto* stall = app.add_option("--stall-after-bytes", stall_after_bytes,
                                 "the device stops answering after its Nth byte")
                      ->type_name("N");
    app.add_option("--ignore-enq", ignore_enq, "the device ignores the first N ENQs")
        ->type_name("N")
        ->capture_default_str();
    app.add_flag("--pace", options.pace,
                 "answer no sooner than a 38400-baud wire would: 520.8 us after each byte");

    const auto usage_error = [](const std::string& what) {
        std::cerr << "talverin-device: " << what << "\n"
                  << "usage: talverin-device --serial TTY | --listen ADDRESS [OPTION]...  (--help for the options)\n";
        return DeviceCommandLine{std::nullopt, 2};
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::CallForVersion& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }
    if (!*serial && !*listen) return usage_error("--serial or --listen is needed");
    if (*serial && options.serial_path.empty()) return usage_error("--serial: an empty path");

    if (*listen) {
        std::string why;
        options.listen = parse_listen_address(listen_text, why);
    }
    options.device.ignore_enqs = ignore_enq;
    options.device.capacity = static_cast<std::size_t>(card_capacity);
    if (*stall) options.device.stall_after_bytes = stall_after_bytes;
    return {std::move(options), 0};
}

}  // namespace talverin
