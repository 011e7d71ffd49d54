#pragma once
// The server's side of a Telnet connection with the COM-PORT option (RFC
// 2217): fed the bytes the client sent, it hands out the data bytes, the
// answers to send back, and what the client asked of the serial port. It
// holds no more than one subnegotiation of bounded size, so nothing the
// client sends makes it grow.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/cable.h"

namespace talverin {

// What the client set on the line, and how often it moved each control.
struct ComPortSettings {
    std::uint32_t baud = 38400;
    std::uint8_t data_size = 8;
    // 1 none, 2 odd, 3 even, 4 mark, 5 space.
    std::uint8_t parity = 1;
    // 1 one, 2 two, 3 one and a half.
    std::uint8_t stop_size = 1;
    // 1 none, 2 XON/XOFF, 3 hardware.
    std::uint8_t flow_control = 1;
    bool dtr = false;
    bool rts = false;
    bool brk = false;
    unsigned dtr_on = 0, dtr_off = 0, rts_on = 0, rts_off = 0, break_on = 0, break_off = 0, purges = 0;
};

class ComPortServer {
public:
    static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
    static constexpr std::uint8_t BINARY = 0, SUPPRESS_GO_AHEAD = 3, COM_PORT_OPTION = 44;
    // The longest subnegotiation taken, without IAC SB and IAC SE: a
    // signature text, every other request is at most five bytes.
    static constexpr std::size_t MOST_SB = 64;

    // Modem state bits, as NOTIFY-MODEMSTATE carries them.
    static constexpr std::uint8_t MODEM_DCD = 0x80, MODEM_DSR = 0x20, MODEM_CTS = 0x10;

    // What the server offers as soon as the connection is taken.
    std::vector<std::uint8_t> greeting();

    // Takes bytes until a control change (DTR or RTS) has been taken or
    // `count` are used; returns how many were used. Data goes to `data`,
    // answers to `reply`. After a fault nothing more is taken.
    std::size_t feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                     std::vector<std::uint8_t>& reply);

    // The device's CTS and DSR (DCD is always on); a NOTIFY-MODEMSTATE
    // goes to `reply` when a bit the client asked for has changed.
    void show(bool cts, bool dsr, std::vector<std::uint8_t>& reply);

    // A data byte for the client, IAC doubled.
    static void put_data(std::uint8_t byte, std::vector<std::uint8_t>& out);

    const std::optional<std::string>& fault() const { return fault_; }
    const ComPortSettings& settings() const { return settings_; }
    // The line's speed and framing as the card writer sees them: an exact
    // divisor of 115200 and the line control register's bits.
    SerialFormat format() const;
    // Both sides agreed on the COM-PORT option.
    bool com_port_agreed() const { return his_com_port_; }

private:
    enum class State : std::uint8_t { DATA, IAC_SEEN, OPTION, SB_OPTION, SB_DATA, SB_IAC, FAULT };

    void fail(std::string why);
    void option(std::uint8_t verb, std::uint8_t code, std::vector<std::uint8_t>& reply);
    // True when the request changed DTR or RTS.
    bool subnegotiation(std::vector<std::uint8_t>& reply);
    bool control(std::uint8_t value, std::vector<std::uint8_t>& reply);
    void answer(std::uint8_t command, const std::uint8_t* value, std::size_t size, std::vector<std::uint8_t>& reply);
    void answer(std::uint8_t command, std::uint8_t value, std::vector<std::uint8_t>& reply) {
        answer(command, &value, 1, reply);
    }
    void notify_modem(std::vector<std::uint8_t>& reply);

    State state_ = State::DATA;
    std::uint8_t verb_ = 0;
    std::uint8_t sb_option_ = 0;
    std::uint8_t sb_[MOST_SB] = {};
    std::size_t sb_size_ = 0;

    // Options in force: "his" the client's side, "my" the server's.
    bool his_binary_ = false, my_binary_ = false, his_sga_ = false, my_sga_ = false;
    bool his_com_port_ = false;
    // The greeting asked for the option and the client has not refused.
    bool asked_com_port_ = true;

    ComPortSettings settings_;
    std::uint8_t modem_ = MODEM_DCD;
    // The modem state last told the client, for the delta bits.
    std::uint8_t told_ = MODEM_DCD;
    std::uint8_t modem_mask_ = 0xFF;
    std::uint8_t line_mask_ = 0;
    std::optional<std::string> fault_;
};

}  // namespace talverin
