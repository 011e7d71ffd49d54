#include "platform/hosted/com_port_client.h"

#include <initializer_list>

namespace talverin {
namespace {

// Used inside subnegotiations, where a single 255 in a value would be read as the start of a
// command.
void put_escaped(std::vector<std::uint8_t>& out, std::uint8_t byte) {
    out.push_back(byte);
    if (byte == ComPortClient::IAC) out.push_back(byte);
}

// One push at a time: GCC 12's range insert warns falsely at -O3.
void append(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) out.push_back(byte);
}

// True for the options whose Answer is kept; on_option refuses the others.
bool answer_of(std::uint8_t option) {
    return option == ComPortClient::OPT_BINARY || option == ComPortClient::OPT_SGA ||
           option == ComPortClient::OPT_COM_PORT;
}

}  // namespace

ComPortClient::ComPortClient() {
    // Telnet agrees each direction on its own: WILL covers what we send, DO what the server sends.
    for (const std::uint8_t option : {OPT_BINARY, OPT_SGA}) {
        reply(WILL, option);
        reply(DO, option);
    }
    reply(WILL, OPT_COM_PORT);
}

ComPortClient::EncodedByte ComPortClient::encode_data(std::uint8_t byte) {
    // Both places are filled and size tells how many count: 0x41 gives 1, 255 gives 2.
    return EncodedByte{{byte, byte}, byte == IAC ? std::size_t{2} : std::size_t{1}};
}

void ComPortClient::reply(std::uint8_t verb, std::uint8_t option) {
    append(output_, {IAC, verb, option});
}

void ComPortClient::send_baud(std::uint32_t baud) {
    append(output_, {IAC, SB, OPT_COM_PORT, SET_BAUDRATE});
    // The most significant byte goes first: 9600 is sent as 00 00 25 80 in hex.
    for (int shift = 24; shift >= 0; shift -= 8) put_escaped(output_, static_cast<std::uint8_t>(baud >> shift));
    append(output_, {IAC, SE});
}

void ComPortClient::send_setting(std::uint8_t command, std::uint8_t value) {
    append(output_, {IAC, SB, OPT_COM_PORT, command});
    put_escaped(output_, value);
    append(output_, {IAC, SE});
}

void ComPortClient::forget_settings() {
    PortState kept;
    // The server notifies the modem state when a line changes, so clearing it could leave it
    // unknown until the next change.
    kept.modem = state_.modem;
    kept.modem_mask = state_.modem_mask;
    state_ = kept;
}

void ComPortClient::violate(const char* what) {
    // Only the first violation is kept, as later ones may merely follow from it. The pointer is
    // stored, not the text, so `what` must outlive this object; the calls here pass literals.
    if (!violation_) violation_ = what;
}

void ComPortClient::feed(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (parse_) {
        case Parse::DATA:
            if (byte == IAC) {
                parse_ = Parse::COMMAND;
            } else {
                data_.push_back(byte);
            }
            break;
        case Parse::COMMAND:
            // A doubled IAC stands for one data byte of 255.
            if (byte == IAC) {
                data_.push_back(byte);
                parse_ = Parse::DATA;
            } else if (byte == SB) {
                sub_.clear();
                sub_length_ = 0;
                parse_ = Parse::SUB;
            } else if (byte >= WILL && byte <= DONT) {
                verb_ = byte;
                parse_ = Parse::OPTION;
            } else {
                parse_ = Parse::DATA;  // NOP, GA and the like carry nothing here
            }
            break;
        case Parse::OPTION:
            on_option(verb_, byte);
            parse_ = Parse::DATA;
            break;
        case Parse::SUB:
            if (byte == IAC) {
                parse_ = Parse::SUB_IAC;
            } else {
                take_sub_byte(byte);
            }
            break;
        case Parse::SUB_IAC:
            if (byte == IAC) {
                take_sub_byte(byte);
                parse_ = Parse::SUB;
            } else if (byte == SE) {
                on_subnegotiation();
                parse_ = Parse::DATA;
            } else {
                // What was collected is dropped unread, and so is the byte after the IAC.
                violate("a subnegotiation broken by a command");
                parse_ = Parse::DATA;
            }
            break;
        }
    }
}

void ComPortClient::take_sub_byte(std::uint8_t byte) {
    // The length counts on past what is stored: a subnegotiation of 200 bytes leaves 64 in sub_
    // and 200 in sub_length_.
    if (sub_.size() < LONGEST_SUB) sub_.push_back(byte);
    if (++sub_length_ == LONGEST_SKIPPED) violate("a subnegotiation that does not end");
}

void ComPortClient::on_option(std::uint8_t verb, std::uint8_t option) {
    if (!answer_of(option)) {
        // Everything else is refused, and a refusal is never answered.
        if (verb == WILL) reply(DONT, option);
        if (verb == DO) reply(WONT, option);
        return;
    }
    // WILL and WONT speak of the server's side, DO and DONT of ours. So DO BINARY answers our WILL
    // BINARY and lands in we_binary_.
    const bool theirs = verb == WILL || verb == WONT;
    if (theirs && option == OPT_COM_PORT) {
        if (verb == WILL) reply(DONT, option);  // the server side of it is not ours to take
        return;
    }
    // Never null when used: answer_of has let through only the three options tested below.
    Answer* answer = nullptr;
    if (option == OPT_COM_PORT) answer = &com_port_;
    if (option == OPT_BINARY) answer = theirs ? &they_binary_ : &we_binary_;
    if (option == OPT_SGA) answer = theirs ? &they_sga_ : &we_sga_;
    // A DONT to a pending offer just becomes REFUSED. After AGREED it is acknowledged once with
    // WONT, and a repeated DONT then finds REFUSED and gets no reply, so the two sides cannot go
    // on acknowledging each other.
    const bool agreed = verb == WILL || verb == DO;
    // Our requests went out first: an agreement is the answer to one, and
    // only a withdrawal of an agreed option is acknowledged.
    if (!agreed && *answer == Answer::AGREED) reply(theirs ? DONT : WONT, option);
    *answer = agreed ? Answer::AGREED : Answer::REFUSED;
}

void ComPortClient::on_subnegotiation() {
    if (sub_.size() < 2 || sub_[0] != OPT_COM_PORT) return;
    if (sub_[1] < SERVER_OFFSET) return;  // a server's own request (its SIGNATURE) needs no answer here
    const auto command = static_cast<std::uint8_t>(sub_[1] - SERVER_OFFSET);
    if (command == 0) return;  // the server's SIGNATURE, of any length
    const std::size_t length = sub_length_ - 2;
    const std::uint8_t* value = sub_.data() + 2;
    if (command == SET_BAUDRATE) {
        if (length != 4) return violate("a SET-BAUDRATE answer that is not four bytes");
        ++answers_;
        state_.baud = std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 | std::uint32_t{value[2]} << 8 |
                      std::uint32_t{value[3]};
        return;
    }
    if (command > SET_MODEMSTATE_MASK || command == 6 || command == 8 || command == 9) return;
    if (length != 1) return violate("a COM-PORT-OPTION answer that is not one byte");
    if (command != NOTIFY_MODEMSTATE) ++answers_;
    const std::uint8_t byte = value[0];
    switch (command) {
    case SET_DATASIZE:
        state_.data_size = byte;
        break;
    case SET_PARITY:
        state_.parity = byte;
        break;
    case SET_STOPSIZE:
        state_.stop_size = byte;
        break;
    case SET_CONTROL:
        if ((byte >= 1 && byte <= 3) || (byte >= 17 && byte <= 19)) state_.flow = byte;
        if (byte == CONTROL_DTR_ON || byte == CONTROL_DTR_OFF) state_.dtr = byte == CONTROL_DTR_ON;
        if (byte == CONTROL_RTS_ON || byte == CONTROL_RTS_OFF) state_.rts = byte == CONTROL_RTS_ON;
        break;
    case NOTIFY_MODEMSTATE:
        state_.modem = byte;
        break;
    case SET_MODEMSTATE_MASK:
        state_.modem_mask = byte;
        break;
    default:
        break;  // the line state and its mask are not watched
    }
}

}  // namespace talverin
