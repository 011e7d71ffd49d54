/*
 * Separates a Telnet client's byte stream into data for the device and commands for the virtual
 * serial port, and appends the answers to a reply buffer. feed() runs a state machine whose
 * position lives in members, so a command may be split over several calls. It hands negotiation to
 * option() and finished COM-PORT requests to subnegotiation(), which update the settings that
 * format() later turns into a UART divisor and frame byte. show() works the other way and tells
 * the client about CTS and DSR. A protocol fault ends parsing: no code here leaves that state.
 */
#include "device_line/com_port_server.h"

namespace talverin {
namespace {

// COM-PORT requests from the client; the server answers each with its code
// plus 100.
constexpr std::uint8_t SIGNATURE = 0, SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                       SET_CONTROL = 5, NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7, FLOWCONTROL_SUSPEND = 8,
                       FLOWCONTROL_RESUME = 9, SET_LINESTATE_MASK = 10, SET_MODEMSTATE_MASK = 11, PURGE_DATA = 12;
constexpr std::uint8_t SERVER = 100;

constexpr char SERVER_SIGNATURE[] = "talverin-device card writer";

// Telnet commands that carry nothing this server acts on: NOP, Data Mark,
// Break, Interrupt, Abort Output, Are You There, Erase Character, Erase
// Line, Go Ahead.
constexpr std::uint8_t FIRST_PLAIN_COMMAND = 241, LAST_PLAIN_COMMAND = 249;

// An empty transmit shift register and holding register: nothing waits.
constexpr std::uint8_t LINE_IDLE = 0x60;

// Set in a modem state notice for each line that differs from what the client was last told.
constexpr std::uint8_t DELTA_CTS = 0x01, DELTA_DSR = 0x02, DELTA_DCD = 0x08;

}  // namespace

// Offers binary and suppressed go-ahead in both directions, but asks for COM-PORT only from the
// client. option() relies on this having been sent, since it stays silent when the client agrees.
std::vector<std::uint8_t> ComPortServer::greeting() {
    return {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, DO, SUPPRESS_GO_AHEAD,
            IAC, DO, COM_PORT_OPTION};
}

// Telnet reads a single 255 as the start of a command, so a data byte of 255 goes out twice.
void ComPortServer::put_data(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    out.push_back(byte);
    if (byte == IAC) out.push_back(IAC);
}

// feed() takes no further bytes once this has run; fault_ keeps the reason.
void ComPortServer::fail(std::string why) {
    state_ = State::FAULT;
    fault_ = std::move(why);
}

// Appends to `data` and `reply` without clearing them and returns how many bytes it used. That can
// be fewer than `count`: it stops at a fault, and also right after a request that changed DTR or
// RTS, so that the bytes in `data` all came before the change. The caller has to pass the rest in
// again.
std::size_t ComPortServer::feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                                std::vector<std::uint8_t>& reply) {
    std::size_t used = 0;
    while (used < count && state_ != State::FAULT) {
        const std::uint8_t byte = bytes[used++];
        switch (state_) {
        case State::DATA:
            if (byte == IAC) {
                state_ = State::IAC_SEEN;
            } else {
                data.push_back(byte);
            }
            break;
        case State::IAC_SEEN:
            if (byte == IAC) {
                data.push_back(IAC);
                state_ = State::DATA;
            } else if (byte >= WILL) {
                // 255 was handled above, so only WILL, WONT, DO and DONT get here. The verb is
                // kept because the option code may arrive in a later call.
                verb_ = byte;
                state_ = State::OPTION;
            } else if (byte == SB) {
                state_ = State::SB_OPTION;
            } else if (byte >= FIRST_PLAIN_COMMAND && byte <= LAST_PLAIN_COMMAND) {
                state_ = State::DATA;
            } else {
                fail("the client sent IAC " + std::to_string(byte) + ", no Telnet command");
            }
            break;
        case State::OPTION:
            state_ = State::DATA;
            option(verb_, byte, reply);
            break;
        case State::SB_OPTION:
            // A client may take the greeting's DO as the answer to a WILL it
            // meant to send, and never send it: its requests agree then.
            if (byte == COM_PORT_OPTION && !his_com_port_ && asked_com_port_) {
                // A WONT clears asked_com_port_, so a client that refused the option is not let in
                // this way and faults below.
                his_com_port_ = true;
                notify_modem(reply);
            }
            if (byte != COM_PORT_OPTION || !his_com_port_) {
                fail("the client sent a subnegotiation for option " + std::to_string(byte) +
                     ", which was not agreed");
            } else {
                sb_option_ = byte;
                sb_size_ = 0;
                state_ = State::SB_DATA;
            }
            break;
        case State::SB_DATA:
            if (byte == IAC) {
                state_ = State::SB_IAC;
            } else if (sb_size_ == MOST_SB) {
                // The limit is tested before storing: exactly MOST_SB bytes fit, the command byte
                // included, and the next one is a fault.
                fail("the client sent a subnegotiation longer than " + std::to_string(MOST_SB) + " bytes");
            } else {
                sb_[sb_size_++] = byte;
            }
            break;
        case State::SB_IAC:
            if (byte == IAC) {
                // A doubled 255 is stored as one byte and needs the same room as any other.
                if (sb_size_ == MOST_SB) {
                    fail("the client sent a subnegotiation longer than " + std::to_string(MOST_SB) + " bytes");
                } else {
                    sb_[sb_size_++] = IAC;
                    state_ = State::SB_DATA;
                }
            } else if (byte == SE) {
                // Set before the request is handled, because subnegotiation() may call fail(); the
                // other order would overwrite FAULT and parsing would go on.
                state_ = State::DATA;
                if (subnegotiation(reply)) return used;
            } else {
                fail("the client sent IAC " + std::to_string(byte) + " inside a subnegotiation");
            }
            break;
        case State::FAULT:
            break;
        }
    }
    return used;
}

void ComPortServer::option(std::uint8_t verb, std::uint8_t code, std::vector<std::uint8_t>& reply) {
    // Only a change of state is answered, so that two sides that disagree
    // do not answer each other for ever. The greeting asked already for
    // what this server wants: the client's yes to it is no change to answer.
    bool* his = code == BINARY ? &his_binary_ : code == SUPPRESS_GO_AHEAD ? &his_sga_
                : code == COM_PORT_OPTION ? &his_com_port_ : nullptr;
    // COM-PORT has no entry here, so a client's DO for it is refused with WONT like an unknown
    // option.
    bool* mine = code == BINARY ? &my_binary_ : code == SUPPRESS_GO_AHEAD ? &my_sga_ : nullptr;
    auto say = [&reply, code](std::uint8_t answer) { reply.insert(reply.end(), {IAC, answer, code}); };
    switch (verb) {
    case WILL:
        if (his == nullptr) {
            say(DONT);
        } else if (!*his) {
            *his = true;
            // The client learns the state of the lines as soon as the option is agreed, without
            // having to ask.
            if (code == COM_PORT_OPTION) notify_modem(reply);
        }
        break;
    case WONT:
        // Noted even when the option was never on, since SB_OPTION would otherwise take a later
        // request as agreement.
        if (code == COM_PORT_OPTION) asked_com_port_ = false;
        if (his != nullptr && *his) {
            *his = false;
            say(DONT);
        }
        break;
    case DO:
        if (mine == nullptr) {
            say(WONT);
        } else if (!*mine) {
            *mine = true;
        }
        break;
    case DONT:
        if (mine != nullptr && *mine) {
            *mine = false;
            say(WONT);
        }
        break;
    default:
        break;
    }
}

// Frames one reply. Only the value bytes go through put_data(), as the framing must keep its
// single IACs. A baud rate of 38400 is answered with code 101 and the value 00 00 96 00.
void ComPortServer::answer(std::uint8_t command, const std::uint8_t* value, std::size_t size,
                           std::vector<std::uint8_t>& reply) {
    reply.insert(reply.end(), {IAC, SB, COM_PORT_OPTION, static_cast<std::uint8_t>(command + SERVER)});
    for (std::size_t i = 0; i < size; ++i) put_data(value[i], reply);
    reply.insert(reply.end(), {IAC, SE});
}

void ComPortServer::notify_modem(std::vector<std::uint8_t>& reply) {
    std::uint8_t state = modem_;
    // Deltas compare with the state at the last notice, not the last change. Several changes
    // between two notices fold into one, and a line that dropped and came back shows none.
    if ((modem_ ^ told_) & MODEM_CTS) state |= DELTA_CTS;
    if ((modem_ ^ told_) & MODEM_DSR) state |= DELTA_DSR;
    if ((modem_ ^ told_) & MODEM_DCD) state |= DELTA_DCD;
    told_ = modem_;
    answer(NOTIFY_MODEMSTATE, static_cast<std::uint8_t>(state & modem_mask_), reply);
}

void ComPortServer::show(bool cts, bool dsr, std::vector<std::uint8_t>& reply) {
    // Carrier is shown as present whatever the other two lines do.
    const std::uint8_t now = static_cast<std::uint8_t>(MODEM_DCD | (cts ? MODEM_CTS : 0) | (dsr ? MODEM_DSR : 0));
    const std::uint8_t changed = now ^ modem_;
    modem_ = now;
    // A change the client masked out is told with the next notice: its
    // delta bit is kept until then.
    const std::uint8_t deltas = static_cast<std::uint8_t>(((changed & MODEM_CTS) ? DELTA_CTS : 0) |
                                                          ((changed & MODEM_DSR) ? DELTA_DSR : 0) |
                                                          ((changed & MODEM_DCD) ? DELTA_DCD : 0));
    // A mask that holds either the state bit or the delta bit of a changed line is enough for a
    // notice. modem_ is already updated by now, so a later query gives the current state even if
    // nothing is sent here.
    const std::uint8_t watched = (changed | deltas) & modem_mask_;
    if (his_com_port_ && watched != 0) notify_modem(reply);
}

// Handles SET-CONTROL, both queries and settings. Returns true only when DTR or RTS really
// changed, which makes feed() stop there; a repeated setting is answered but returns false.
bool ComPortServer::control(std::uint8_t value, std::vector<std::uint8_t>& reply) {
    bool lines_changed = false;
    // A setting is echoed as it came; the queries replace this with the code for the current
    // state.
    std::uint8_t told = value;
    switch (value) {
    case 0:  // the outbound flow control in use
    case 13:  // the inbound one, the same here
        told = settings_.flow_control == 2 ? 2 : settings_.flow_control == 3 ? 3 : 1;
        // Inbound codes lie 13 above the outbound ones: setting 2 is reported as 15, and a request
        // for 16 is stored as 3 below.
        if (value == 13) told = static_cast<std::uint8_t>(told + 13);
        break;
    case 1:
    case 2:
    case 3:
        settings_.flow_control = value;
        break;
    case 14:
    case 15:
    case 16:
        settings_.flow_control = static_cast<std::uint8_t>(value - 13);
        break;
    case 4:
        told = settings_.brk ? 5 : 6;
        break;
    case 5:
    case 6:
        settings_.brk = value == 5;
        // Counts requests, not changes: asking twice for the same state counts twice. The DTR and
        // RTS counters work the same way.
        ++(value == 5 ? settings_.break_on : settings_.break_off);
        break;
    case 7:
        told = settings_.dtr ? 8 : 9;
        break;
    case 8:
    case 9:
        // Has to compare before the next line stores the new state.
        lines_changed = settings_.dtr != (value == 8);
        settings_.dtr = value == 8;
        ++(value == 8 ? settings_.dtr_on : settings_.dtr_off);
        break;
    case 10:
        told = settings_.rts ? 11 : 12;
        break;
    case 11:
    case 12:
        lines_changed = settings_.rts != (value == 11);
        settings_.rts = value == 11;
        ++(value == 11 ? settings_.rts_on : settings_.rts_off);
        break;
    default:
        // DCD, DTR and DSR flow control (17 to 19) this line cannot do.
        if (value > 19) {
            fail("the client sent SET-CONTROL " + std::to_string(value) + ", no such control");
            return false;
        }
        // The answer names the flow control still in force, which shows the client that its
        // request was not taken up.
        told = settings_.flow_control;
        break;
    }
    answer(SET_CONTROL, told, reply);
    return lines_changed;
}

// Carries out the request collected in sb_, command byte first and value after it. Returns true
// only when control() reports a changed line; faults return false and are seen through state_.
bool ComPortServer::subnegotiation(std::vector<std::uint8_t>& reply) {
    // Must come first: without a command byte sb_[0] would be stale and the size below would wrap
    // around.
    if (sb_size_ == 0) {
        fail("the client sent an empty COM-PORT subnegotiation");
        return false;
    }
    const std::uint8_t command = sb_[0];
    const std::uint8_t* value = sb_ + 1;
    const std::size_t size = sb_size_ - 1;
    // Records the fault itself, so the callers only have to return.
    auto one_byte = [&]() {
        if (size == 1) return true;
        fail("the client sent COM-PORT request " + std::to_string(command) + " with " + std::to_string(size) +
             " value bytes, not 1");
        return false;
    };
    switch (command) {
    case SIGNATURE:
        // A query is answered; the client's own signature is only noted.
        if (size == 0) {
            // The size less one leaves out the string's closing zero.
            answer(SIGNATURE, reinterpret_cast<const std::uint8_t*>(SERVER_SIGNATURE), sizeof SERVER_SIGNATURE - 1,
                   reply);
        }
        return false;
    case SET_BAUDRATE: {
        if (size != 4) {
            fail("the client sent SET-BAUDRATE with " + std::to_string(size) + " value bytes, not 4");
            return false;
        }
        // The rate comes highest byte first. Widening to 32 bits before the shift keeps a top byte
        // of 128 or more from overflowing int.
        const std::uint32_t baud = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                   (std::uint32_t{value[2]} << 8) | value[3];
        // Zero asks for the current rate. Any other rate is stored and echoed, even one that
        // format() cannot express as a divisor.
        if (baud != 0) settings_.baud = baud;
        const std::uint8_t told[4] = {static_cast<std::uint8_t>(settings_.baud >> 24),
                                      static_cast<std::uint8_t>(settings_.baud >> 16),
                                      static_cast<std::uint8_t>(settings_.baud >> 8),
                                      static_cast<std::uint8_t>(settings_.baud)};
        answer(SET_BAUDRATE, told, 4, reply);
        return false;
    }
    case SET_DATASIZE:
        if (!one_byte()) return false;
        // A value out of range, such as the query 0, changes nothing; the answer then gives the
        // size in force. Parity and stop size follow the same pattern.
        if (value[0] >= 5 && value[0] <= 8) settings_.data_size = value[0];
        answer(SET_DATASIZE, settings_.data_size, reply);
        return false;
    case SET_PARITY:
        if (!one_byte()) return false;
        // This range also keeps the index into PARITY_BITS in format() within the table.
        if (value[0] >= 1 && value[0] <= 5) settings_.parity = value[0];
        answer(SET_PARITY, settings_.parity, reply);
        return false;
    case SET_STOPSIZE:
        if (!one_byte()) return false;
        if (value[0] >= 1 && value[0] <= 3) settings_.stop_size = value[0];
        answer(SET_STOPSIZE, settings_.stop_size, reply);
        return false;
    case SET_CONTROL:
        if (!one_byte()) return false;
        return control(value[0], reply);
    case NOTIFY_LINESTATE:
        answer(NOTIFY_LINESTATE, LINE_IDLE, reply);
        return false;
    case NOTIFY_MODEMSTATE:
        // A client asking for the state now.
        notify_modem(reply);
        return false;
    case FLOWCONTROL_SUSPEND:
    case FLOWCONTROL_RESUME:
        // The card writer sends only answers to what the client sends.
        if (size != 0) fail("the client sent a flow control request with a value");
        return false;
    case SET_LINESTATE_MASK:
        if (!one_byte()) return false;
        line_mask_ = value[0];
        answer(SET_LINESTATE_MASK, line_mask_, reply);
        return false;
    case SET_MODEMSTATE_MASK:
        if (!one_byte()) return false;
        // Applies from the next notice on; changing the mask does not send one.
        modem_mask_ = value[0];
        answer(SET_MODEMSTATE_MASK, modem_mask_, reply);
        return false;
    case PURGE_DATA:
        if (!one_byte()) return false;
        if (value[0] < 1 || value[0] > 3) {
            fail("the client sent PURGE-DATA " + std::to_string(value[0]) + ", no such buffer");
            return false;
        }
        // Nothing is held back on either side to purge.
        ++settings_.purges;
        answer(PURGE_DATA, value[0], reply);
        return false;
    default:
        fail("the client sent COM-PORT request " + std::to_string(command) + ", no such request");
        return false;
    }
}

// Translates the settings into UART terms. 38400 baud with 8 data bits, no parity and one stop bit
// gives divisor 3 and frame 0x03.
SerialFormat ComPortServer::format() const {
    constexpr std::uint32_t CLOCK = 115200;
    SerialFormat format;
    // A rate that does not divide the clock evenly, such as 56000, or whose divisor exceeds 16
    // bits, such as 1, leaves the divisor SerialFormat starts with.
    if (settings_.baud != 0 && CLOCK % settings_.baud == 0 && CLOCK / settings_.baud <= 0xFFFF) {
        format.divisor = static_cast<std::uint16_t>(CLOCK / settings_.baud);
    }
    // Sizes 5 to 8 become 0 to 3 in the two lowest bits.
    std::uint8_t frame = static_cast<std::uint8_t>(settings_.data_size - 5);
    // Stop sizes 2 and 3, meaning two and one and a half bits, share one frame bit.
    if (settings_.stop_size != 1) frame |= 0x04;
    // Indexed by the COM-PORT parity code: 1 none, 2 odd, 3 even, 4 mark, 5 space. Seven data bits
    // with even parity and one stop bit give 0x02 | 0x18 = 0x1A.
    static constexpr std::uint8_t PARITY_BITS[] = {0x00, 0x00, 0x08, 0x18, 0x28, 0x38};
    frame |= PARITY_BITS[settings_.parity];
    format.frame = frame;
    return format;
}

}  // namespace talverin
