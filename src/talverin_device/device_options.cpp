#include "talverin_device/device_options.h"

#include <CLI/CLI.hpp>

#include "card_writer_front/card_writer_options.h"
#include "text/help_formatter.h"
#include "text/option_checks.h"
#include "text/usage_error.h"
#include "text/version.h"

namespace talverin {

DeviceCommandLine parse_device_command_line(int argc, char** argv) {
    CLI::App app{"The emulated card writer on a serial line or a socket, for a PC running talverin.",
                 "talverin-device"};
    use_wrapped_help(app);
    app.set_version_flag("--version", std::string("talverin-device ") + PROGRAM_VERSION);
    DeviceOptions options;
    std::string listen_text;
    CardWriterOptions card_writer;

    const CLI::Validator listen_address = value_check([](const std::string& text) {
        std::string why;
        return parse_listen_address(text, why) ? std::string() : why;
    });

    auto* serial = app.add_option("--serial", options.serial_path,
                                  "the tty on a null-modem cable to the PC (raw, 38400 8N1, held exclusively); "
                                  "not with --listen")
                       ->type_name("TTY");
    auto* listen = app.add_option("--listen", listen_text,
                                  "wait for one connection on unix:PATH or tcp:[ADDRESS:]PORT (ADDRESS default "
                                  "127.0.0.1), data only, the PC's side plays the modem lines; or on "
                                  "rfc2217:[ADDRESS:]PORT as a serial server with the modem lines (RFC 2217); "
                                  "or on nullmodem:[ADDRESS:]PORT as the peer of DOSBox's serial1=nullmodem "
                                  "server:ADDRESS port:PORT txdelay:0, with the modem lines; not with --serial")
                       ->check(listen_address)
                       ->type_name("ADDRESS");
    serial->excludes(listen);
    app.add_option("--card", options.card_file, "write the card image the device assembled")->type_name("FILE");
    app.add_option("--wire", options.wire_file, "write every byte the device received after the link opened")
        ->type_name("FILE");
    app.add_option("--report", options.report_file, "write a JSON report of what the device received")
        ->type_name("FILE");
    card_writer.add_to(app);
    app.add_flag("--pace", options.pace,
                 "answer no sooner than a 38400-baud wire would: 520.8 us after each byte");

    constexpr char PROGRAM[] = "talverin-device";
    constexpr char USAGE[] = "usage: talverin-device --serial TTY | --listen ADDRESS [OPTION]...  (--help for the options)";
    const auto usage_error = [&](const std::string& what) {
        tell_usage_error(PROGRAM, what, USAGE);
        return DeviceCommandLine{std::nullopt, 2};
    };
    if (const auto status = parse_or_refuse(app, argc, argv, PROGRAM, USAGE)) return {std::nullopt, *status};
    if (!*serial && !*listen) return usage_error("--serial or --listen is needed");
    if (*serial && options.serial_path.empty()) return usage_error("--serial: an empty path");

    if (*listen) {
        std::string why;
        options.listen = parse_listen_address(listen_text, why);
    }
    card_writer.apply(options.device);
    return {std::move(options), 0};
}

}  // namespace talverin
