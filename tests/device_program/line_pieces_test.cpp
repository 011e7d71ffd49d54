// The pieces between the card writer's model and a real line: how a listen
// address is read, what the PC's lines on a null-modem cable stand for,
// and how real time drives the model's ticks.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "device/card_writer.h"
#include "device_line/listen_address.h"
#include "device_line/model_clock.h"
#include "device_line/pc_modem_control.h"

namespace talverin::testing {
namespace {

struct AddressCase {
    const char* text;
    const char* written;  // as text() gives it
    bool loopback;
};

TEST(ListenAddress, ReadsEachFormAndKnowsTheLoopback) {
    const AddressCase cases[] = {
        {"unix:/run/device.sock", "unix:/run/device.sock", true},
        {"unix:rel/device.sock", "unix:rel/device.sock", true},
        {"tcp:5555", "tcp:127.0.0.1:5555", true},
        {"tcp:0", "tcp:127.0.0.1:0", true},
        {"tcp:127.0.0.2:80", "tcp:127.0.0.2:80", true},
        {"tcp:[::1]:5555", "tcp:[::1]:5555", true},
        {"tcp:[::ffff:127.0.0.1]:5555", "tcp:[::ffff:127.0.0.1]:5555", true},
        {"tcp:0.0.0.0:5555", "tcp:0.0.0.0:5555", false},
        {"tcp:192.168.1.20:5555", "tcp:192.168.1.20:5555", false},
        {"tcp:[::]:5555", "tcp:[::]:5555", false},
        {"tcp:[fe80::1]:5555", "tcp:[fe80::1]:5555", false},
        {"rfc2217:2217", "rfc2217:127.0.0.1:2217", true},
        {"rfc2217:[::1]:2217", "rfc2217:[::1]:2217", true},
        {"rfc2217:0.0.0.0:2217", "rfc2217:0.0.0.0:2217", false},
        {"nullmodem:5000", "nullmodem:127.0.0.1:5000", true},
        {"nullmodem:0", "nullmodem:127.0.0.1:0", true},
        {"nullmodem:127.0.0.1:23", "nullmodem:127.0.0.1:23", true},
        {"nullmodem:0.0.0.0:5000", "nullmodem:0.0.0.0:5000", false},
        {"nullmodem:[::1]:5000", "nullmodem:[::1]:5000", true},
    };
    for (const AddressCase& each : cases) {
        std::string why;
        const auto address = parse_listen_address(each.text, why);
        ASSERT_TRUE(address) << each.text << ": " << why;
        EXPECT_EQ(address->text(), each.written);
        EXPECT_EQ(address->loopback(), each.loopback) << each.text;
    }
    for (const char* refused : {"tcp:", "tcp:-1", "tcp:1.2.3:80", "tcp:[::1]5555", "tcp:::1:80", "unix", "file:/x",
                                "rfc2217:", "rfc2217:[::1]", "rfc2217:host.example:2217", "nullmodem:",
                                "nullmodem:localhost:5000", "nullmodem:70000", "null:5000"}) {
        std::string why;
        EXPECT_FALSE(parse_listen_address(refused, why)) << refused;
        EXPECT_FALSE(why.empty()) << refused;
    }
}

constexpr int PC_DTR = TIOCM_DSR | TIOCM_CAR;
constexpr int PC_RTS = TIOCM_CTS;

struct LineStep {
    int lines;
    int mcr;  // -1: no write, the lines stand for the one before
};

// Each sequence as the hosted program's port makes it on a null-modem cable.
TEST(PcModemControl, TellsTheCallFromThePutBack) {
    const std::vector<std::pair<const char*, std::vector<LineStep>>> sequences = {
        // Detection finds the port with DTR and RTS up, drops RTS, then
        // puts back the MCR it found; the ENQ follows.
        {"detected", {{PC_DTR | PC_RTS, 0x0B}, {PC_DTR, 0x09}, {PC_DTR | PC_RTS, 0x03}, {PC_DTR | PC_RTS, -1}}},
        // A forced port stays at 0x09.
        {"forced", {{PC_DTR | PC_RTS, 0x0B}, {PC_DTR, 0x09}, {PC_DTR, -1}}},
        // A drop without a call first (the PC saw the device's own lines as
        // its tty was opened): the next rise is a call.
        {"drop before any call", {{PC_DTR, 0x09}, {PC_DTR | PC_RTS, 0x0B}, {PC_DTR, 0x09}, {PC_DTR | PC_RTS, 0x03}}},
        // The PC's program ended and its tty dropped both lines: the next
        // run calls afresh.
        {"new run", {{PC_DTR | PC_RTS, 0x0B}, {PC_DTR, 0x09}, {0, 0x00}, {PC_DTR | PC_RTS, 0x0B}}},
        {"DCD alone carries DTR", {{TIOCM_CAR | PC_RTS, 0x0B}, {TIOCM_CAR, 0x09}}},
        {"RTS without DTR", {{PC_RTS, 0x02}, {0, 0x00}}},
    };
    for (const auto& [name, steps] : sequences) {
        PcModemControl control;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto written = control.lines_seen(steps[i].lines);
            EXPECT_EQ(written ? int{*written} : -1, steps[i].mcr) << name << ", step " << i;
            EXPECT_EQ(control.pc_dtr(), (steps[i].lines & PC_DTR) != 0) << name << ", step " << i;
        }
    }
}

// The lines of a serial cable, as the model drives them.
struct RecordedLines final : SerialLines {
    void drive_modem_status(bool, bool) override {}
    void send_to_pc(std::uint8_t byte) override { sent.push_back(byte); }
    std::vector<std::uint8_t> sent;
};

// A model that has had the PC's call and is waiting for the ENQ.
struct CalledModel {
    explicit CalledModel(bool paced) : model(config(paced)), clock(paced) {
        model.connect_serial(lines);
        model.modem_control_written(0x0B);
        model.modem_control_written(0x09);
        clock.run_due(model, 0);
    }
    static CardWriterConfig config(bool paced) {
        CardWriterConfig config;
        config.answer_delay = ModelClock::answer_delay(paced);
        config.check_units = false;
        return config;
    }
    RecordedLines lines;
    CardWriter model;
    ModelClock clock;
};

TEST(ModelClock, UnpacedTheModelAnswersAtOnce) {
    CalledModel device(false);
    device.clock.run_due(device.model, 1'000);
    device.model.byte_from_pc(CardWriter::ENQ, CardWriter::LINK_FORMAT);
    ASSERT_EQ(device.clock.wait_before_next(device.model, 1'000), Nanos{0});
    device.clock.run_due(device.model, 1'000);
    EXPECT_EQ(device.lines.sent, std::vector<std::uint8_t>{CardWriter::ESC});
    EXPECT_FALSE(device.clock.wait_before_next(device.model, 1'000));
}

TEST(ModelClock, PacedAnAnswerWaitsOutTheWire) {
    CalledModel device(true);
    // Long idle first: the model's time does not run while nothing is due.
    const Nanos arrival = 5'000'000'000;
    device.clock.run_due(device.model, arrival);
    device.model.byte_from_pc(CardWriter::ENQ, CardWriter::LINK_FORMAT);
    EXPECT_EQ(device.clock.wait_before_next(device.model, arrival), Nanos{521'000});
    device.clock.run_due(device.model, arrival + 520'833);
    EXPECT_TRUE(device.lines.sent.empty()) << "answered sooner than the wire allows";
    device.clock.run_due(device.model, arrival + 521'000);
    EXPECT_EQ(device.lines.sent, std::vector<std::uint8_t>{CardWriter::ESC});

    // The PC's ACK opens the link; the credit for the first byte is paced
    // from the ACK's arrival too, however late the loop came to look.
    const Nanos ack = arrival + 2'000'000;
    device.clock.run_due(device.model, ack);
    device.model.byte_from_pc(CardWriter::ACK, CardWriter::LINK_FORMAT);
    device.clock.run_due(device.model, ack + 520'999);
    EXPECT_EQ(device.lines.sent.size(), 1u);
    device.clock.run_due(device.model, ack + 9'000'000);
    EXPECT_EQ(device.lines.sent, (std::vector<std::uint8_t>{CardWriter::ESC, CardWriter::ACK}));
    EXPECT_FALSE(device.clock.wait_before_next(device.model, ack + 9'000'000));
}

}  // namespace
}  // namespace talverin::testing
