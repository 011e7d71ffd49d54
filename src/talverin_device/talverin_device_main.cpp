// talverin-device: the emulated card writer, the same model the virtual PC
// uses, on a real serial line or a socket.

#include <array>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "device/card_writer.h"
#include "device_line/model_clock.h"
#include "device_line/nullmodem_line.h"
#include "device_line/rfc2217_line.h"
#include "device_line/serial_line.h"
#include "device_line/serve_pc.h"
#include "device_line/socket_listener.h"
#include "device_line/stop_pipe.h"
#include "talverin_device/device_options.h"
#include "talverin_device/device_report.h"
#include "talverin_device/device_status.h"
#include "text/json_bytes.h"
#include "text/shown_bytes.h"
#include "card_writer_front/sim_output_file.h"
#include "text/stderr_line.h"

namespace {

constexpr char PROGRAM[] = "talverin-device";
// How long an RFC 2217 client is given to close its end after the
// transfer: it may still read its last answer, and put its line back.
constexpr talverin::Nanos CLOSE_WAIT = 2'000'000'000;

// Paths and peers are bytes from outside: shown so that a terminal obeys
// nothing in them.
void say(const std::string& line) { talverin::write_stderr_line(std::string(PROGRAM) + ": " + talverin::shown_bytes(line)); }

// What DOSBox's configuration needs to connect to a nullmodem listener.
std::string dosbox_settings(const talverin::ListenAddress& bound) {
    if (bound.ipv6) return "warning: DOSBox connects over IPv4 only: it cannot reach " + bound.text();
    const std::string host = bound.host == "0.0.0.0" ? "127.0.0.1" : bound.host;
    return "for DOSBox: serial1=nullmodem server:" + host + " port:" + std::to_string(bound.port) + " txdelay:0";
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit fails the write, which then leaves nothing in part.
    std::signal(SIGXFSZ, SIG_IGN);
    const talverin::DeviceCommandLine command_line = talverin::parse_device_command_line(argc, argv);
    if (!command_line.options) return command_line.exit_status;
    const talverin::DeviceOptions& options = *command_line.options;

    talverin::SimOutputFile card_file(options.card_file, PROGRAM), wire_file(options.wire_file, PROGRAM),
        report_file(options.report_file, PROGRAM);
    const std::array<talverin::SimOutputFile*, 3> outputs{&card_file, &wire_file, &report_file};
    // Opened, not yet emptied: a line that cannot be had leaves them as they were.
    if (!talverin::reserve_sim_outputs(outputs)) return talverin::DEVICE_NOT_WRITTEN;

    // From here a signal ends the run with what it has.
    talverin::StopPipe stop;
    stop.take_signals();

    talverin::DeviceRun run;
    std::unique_ptr<talverin::SerialLine> serial;
    std::unique_ptr<talverin::SocketListener> listener;
    std::string why, hint;
    if (!options.serial_path.empty()) {
        serial = talverin::SerialLine::open(options.serial_path, std::cerr, why, hint);
        if (!serial) {
            say(options.serial_path + ": " + why);
            if (!hint.empty()) say("hint: " + hint);
            talverin::discard_sim_outputs(outputs);
            return talverin::DEVICE_NO_LINE;
        }
        run.link = "serial:" + options.serial_path;
    } else {
        listener = talverin::SocketListener::open(*options.listen, why);
        if (!listener) {
            say(why);
            talverin::discard_sim_outputs(outputs);
            return talverin::DEVICE_NO_LINE;
        }
        run.link = listener->bound().text();
        if (!listener->bound().loopback()) {
            say("warning: " + run.link + " is not a loopback address: anyone who can reach it can feed the device");
        }
    }
    if (!talverin::empty_sim_outputs(outputs)) return talverin::DEVICE_NOT_WRITTEN;

    talverin::CardWriterConfig config = options.device;
    config.answer_delay = talverin::ModelClock::answer_delay(options.pace);
    config.keep_wire = !options.wire_file.empty();
    talverin::CardWriter device(config);
    // The first faults in words, the rest counted: a flood of noise must not
    // become a flood of lines.
    device.set_violation_handler([&device](const std::string& what) {
        const std::uint64_t count = device.violation_count();
        if (count <= talverin::CardWriter::MOST_VIOLATIONS_KEPT) {
            say("the stream is faulty: " + what);
        } else if (count == talverin::CardWriter::MOST_VIOLATIONS_KEPT + 1) {
            say("more than " + std::to_string(talverin::CardWriter::MOST_VIOLATIONS_KEPT) +
                " faults: the rest are counted, not shown");
        }
    });
    const auto stall = config.stall_after_bytes;
    device.set_byte_observer([stall](std::uint64_t count) {
        if (count == 0) say("the link is open");
        if (stall && count == *stall) say("stalled after " + std::to_string(count) + " bytes, as asked");
    });
    talverin::ModelClock clock(options.pace);

    if (serial) {
        if (!serial->has_modem_lines()) {
            say(options.serial_path + " has no modem lines: the PC's side must play them; the PC is taken as calling");
        }
        say("waiting for the PC on " + options.serial_path);
        run.end = talverin::serve_pc(*serial, device, clock, stop);
        serial.reset();
    } else {
        say("listening on " + run.link);
        if (listener->bound().kind == talverin::ListenAddress::Kind::NULLMODEM) say(dosbox_settings(listener->bound()));
        auto line = listener->accept_one(stop, run.peer, why);
        if (line) {
            say(run.peer.empty() ? std::string("the PC connected") : "the PC connected from " + run.peer);
            if (listener->bound().kind == talverin::ListenAddress::Kind::RFC2217) {
                talverin::Rfc2217Line telnet(std::move(line), stop.fd());
                run.end = talverin::serve_pc(telnet, device, clock, stop);
                if (run.end == talverin::ServeEnd::TRANSFER_OVER) telnet.wait_for_close(CLOSE_WAIT);
                run.com_port = telnet.settings();
                if (telnet.fault()) {
                    run.line_fault = *telnet.fault();
                    say("the PC's side broke the RFC 2217 protocol: " + run.line_fault);
                }
            } else if (listener->bound().kind == talverin::ListenAddress::Kind::NULLMODEM) {
                talverin::NullmodemLine dosbox(std::move(line), stop.fd());
                // The first in words; a PC that sends many gets them counted.
                dosbox.set_break_observer([](unsigned count) {
                    if (count == 1) {
                        say("the PC sent a break: it reaches the card writer as a NUL byte, as from a UART");
                    }
                });
                run.end = talverin::serve_pc(dosbox, device, clock, stop);
                run.nullmodem = dosbox.settings();
                if (dosbox.fault()) {
                    run.line_fault = *dosbox.fault();
                    say("the PC's side broke the nullmodem protocol: " + run.line_fault);
                }
            } else {
                run.end = talverin::serve_pc(*line, device, clock, stop);
            }
        } else if (!stop.requested()) {
            say(why);
            listener.reset();
            talverin::discard_sim_outputs(outputs);
            return talverin::DEVICE_NO_LINE;
        }
    }
    listener.reset();
    run.signal_number = run.end == talverin::ServeEnd::STOPPED ? stop.signal() : 0;

    for (const std::string& line : talverin::device_end_lines(run.end, device, run.signal_number)) say(line);
    run.exit_code = talverin::device_status(run.end, device);
    // Garbage on the line is a faulty stream, whatever the card came to.
    if (!run.line_fault.empty()) run.exit_code = talverin::DEVICE_FAULTY;
    // Kept whatever the outcome: a faulty run is what they are looked at for.
    // The report last, so that it gives the code the device ends with.
    bool written = card_file.write(device.card().image());
    written &= wire_file.write(device.wire());
    if (!written) run.exit_code = talverin::DEVICE_NOT_WRITTEN;
    written &= report_file.write(talverin::json_text(talverin::device_report(device, run)) + "\n");
    if (!written) return talverin::DEVICE_NOT_WRITTEN;
    return run.exit_code;
}
