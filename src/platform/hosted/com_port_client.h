#pragma once
// The client side of a Telnet session carrying RFC 2217's COM-PORT-OPTION,
// fed the bytes that arrive and asked for the bytes to send; it does no I/O
// itself. It asks for BINARY both ways, SUPPRESS-GO-AHEAD both ways and
// COM-PORT-OPTION, refuses every other option, keeps the server's answers to
// the port's settings and the last modem state it notified, and passes the
// data on with IAC undoubled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace talverin {

class ComPortClient {
public:
    static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
    static constexpr std::uint8_t OPT_BINARY = 0, OPT_SGA = 3, OPT_COM_PORT = 44;
    // Client command codes; the server answers each with its code + 100.
    static constexpr std::uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                                  SET_CONTROL = 5, NOTIFY_MODEMSTATE = 7, SET_LINESTATE_MASK = 10,
                                  SET_MODEMSTATE_MASK = 11;
    static constexpr std::uint8_t SERVER_OFFSET = 100;
    // SET-CONTROL values.
    static constexpr std::uint8_t CONTROL_ASK_FLOW = 0, CONTROL_NO_FLOW = 1, CONTROL_ASK_DTR = 7, CONTROL_DTR_ON = 8,
                                  CONTROL_DTR_OFF = 9, CONTROL_ASK_RTS = 10, CONTROL_RTS_ON = 11,
                                  CONTROL_RTS_OFF = 12;
    // Modem state bits, laid out as the 8250's MSR: the lines, and below
    // them the bits that tell which changed.
    static constexpr std::uint8_t MODEM_CTS = 0x10, MODEM_DSR = 0x20, MODEM_RI = 0x40, MODEM_DCD = 0x80;
    static constexpr std::uint8_t MODEM_DELTA_CTS = 0x01, MODEM_DELTA_DSR = 0x02, MODEM_DELTA_DCD = 0x08;

    enum class Answer : std::uint8_t { PENDING, AGREED, REFUSED };

    // What the server last said of each setting; none until it has.
    struct PortState {
        std::optional<std::uint32_t> baud;
        std::optional<std::uint8_t> data_size;
        std::optional<std::uint8_t> parity;
        std::optional<std::uint8_t> stop_size;
        std::optional<std::uint8_t> flow;  // SET-CONTROL 1..3, 17..19
        std::optional<bool> dtr;
        std::optional<bool> rts;
        std::optional<std::uint8_t> modem;  // the last NOTIFY-MODEMSTATE
        std::optional<std::uint8_t> modem_mask;
    };

    // Queues the opening requests.
    ComPortClient();

    void feed(const std::uint8_t* bytes, std::size_t count);

    // Data bytes received, in order; taken by the caller.
    std::vector<std::uint8_t>& data() { return data_; }
    // Bytes to send, in order; taken by the caller.
    std::vector<std::uint8_t>& output() { return output_; }

    // One data byte as it goes on the wire: one byte, or IAC twice; made
    // without the heap, since it is made for every byte sent.
    struct EncodedByte {
        std::array<std::uint8_t, 2> bytes;
        std::size_t size;
    };
    static EncodedByte encode_data(std::uint8_t byte);

    void send_baud(std::uint32_t baud);  // 0 asks
    void send_setting(std::uint8_t command, std::uint8_t value);

    // Clears the settings' answers, keeping the modem state: the next ones
    // answer the next requests.
    void forget_settings();

    Answer com_port() const { return com_port_; }
    bool binary_both_ways() const { return we_binary_ == Answer::AGREED && they_binary_ == Answer::AGREED; }
    bool binary_answered() const { return we_binary_ != Answer::PENDING && they_binary_ != Answer::PENDING; }
    // The server's answers to our COM-PORT-OPTION requests so far.
    std::size_t answers() const { return answers_; }
    const PortState& state() const { return state_; }
    // The server broke the protocol (an SB never closed within reason, an
    // answer to a command it cannot send): what it did, once set.
    std::optional<const char*> violation() const { return violation_; }

private:
    enum class Parse : std::uint8_t { DATA, COMMAND, OPTION, SUB, SUB_IAC };
    void on_option(std::uint8_t verb, std::uint8_t option);
    void on_subnegotiation();
    void reply(std::uint8_t verb, std::uint8_t option);
    void violate(const char* what);

    // Answers we read are a few bytes; a longer subnegotiation (a server's
    // SIGNATURE, another option's) is read to its end and passed over, up
    // to LONGEST_SKIPPED bytes, past which it is taken never to end.
    static constexpr std::size_t LONGEST_SUB = 64;
    static constexpr std::size_t LONGEST_SKIPPED = 4096;
    void take_sub_byte(std::uint8_t byte);

    Parse parse_ = Parse::DATA;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::size_t sub_length_ = 0;  // the whole subnegotiation's, kept or not
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> output_;
    Answer com_port_ = Answer::PENDING;
    Answer we_binary_ = Answer::PENDING;    // our WILL BINARY
    Answer they_binary_ = Answer::PENDING;  // our DO BINARY
    Answer we_sga_ = Answer::PENDING;
    Answer they_sga_ = Answer::PENDING;
    PortState state_;
    std::size_t answers_ = 0;
    std::optional<const char*> violation_;
};

}  // namespace talverin
