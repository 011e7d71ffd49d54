#pragma once
// The PC's side of DOSBox's serial nullmodem line, played as a program on
// DOSBox's COM1 plays it: it connects to the device over loopback TCP as
// DOSBox does with server:, tells its lines, calls with DTR and RTS, waits
// for CTS and DSR, drops RTS, waits for DSR to drop, puts RTS back, sends
// ENQ, expects ESC, answers ACK, then sends a card's units one byte for
// each ACK, 0xFF doubled. What the device sends is parsed byte by byte,
// and every breach of the line's protocol or of the card writer's is
// recorded: a line pair cut between two writes (DOSBox takes the lone
// 0xFF for a break), a data byte before the device's first line pair, a
// pair with bits no line has, the device's lines moving once the link is
// open, an ESC with no ENQ waiting, an ACK before the link opened or
// beyond the credit of one byte, any other byte. It can send a break
// during the call or before a chosen byte, and hang up before one. Once
// the whole wire is sent it gives the device two seconds to close its
// end, then hangs up, as DOSBox ends once its program has.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talverin::testing {

class FakeDosboxPeer {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Script {
        // The card's units, as talverin-sim's --wire gives them.
        Bytes wire;
        // A break once the device has answered the call, with DTR and RTS up.
        bool break_during_call = false;
        // A break just before this byte of the wire.
        std::optional<std::size_t> break_before;
        // The connection closed just before this byte of the wire.
        std::optional<std::size_t> hang_up_before;
    };

    struct Outcome {
        std::vector<std::string> violations;
        bool connected = false;
        bool link_open = false;
        std::size_t bytes_sent = 0;
        unsigned acks = 0;
        // The device closed its end first.
        bool device_closed = false;
    };

    // Plays `script` against the device on 127.0.0.1:`port`, for at most
    // `longest`.
    static Outcome play(std::uint16_t port, const Script& script,
                        std::chrono::milliseconds longest = std::chrono::seconds(60)) {
        FakeDosboxPeer peer(script);
        peer.run(port, longest);
        return peer.outcome_;
    }

private:
    static constexpr std::uint8_t ESCAPE = 0xFF, ENQ = 0x05, ACK = 0x06, ESC = 0x1B;
    static constexpr std::uint8_t RTS = 0x01, DTR = 0x02, BREAK = 0x04;
    static constexpr std::size_t READ_SIZE = 65536;
    // How long the device is given to close its end once the whole wire
    // is sent.
    static constexpr std::chrono::milliseconds LINGER{2000};
    // How long DOSBox's program would wait for CTS and DSR at most.
    static constexpr std::chrono::milliseconds FIRST_LINES{5000};

    enum class Phase { CONNECTED, CALLING, DROPPED, ENQ_SENT, OPEN, SENT, HUNG_UP };

    explicit FakeDosboxPeer(const Script& script) : script_(script) {}

    void violate(const std::string& what) { outcome_.violations.push_back(what); }

    static std::string hex(std::uint8_t byte) {
        static constexpr char DIGITS[] = "0123456789ABCDEF";
        return std::string("0x") + DIGITS[byte >> 4] + DIGITS[byte & 0xF];
    }

    // One write: DOSBox sends a pair, and a doubled 0xFF, each at once.
    void send_bytes(const Bytes& bytes) {
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            violate("the connection refused a write");
        }
    }
    void send_lines(std::uint8_t lines) { send_bytes({ESCAPE, lines}); }
    void send_break() {
        send_lines(static_cast<std::uint8_t>(lines_ | BREAK));
        send_lines(lines_);
    }

    // The next byte of the wire for the credit just given, or the hang-up
    // or the break the script puts before it.
    void send_next() {
        const std::size_t at = outcome_.bytes_sent;
        if (at == script_.wire.size()) {
            phase_ = Phase::SENT;
            return;
        }
        if (script_.hang_up_before == at) {
            close(fd_);
            fd_ = -1;
            phase_ = Phase::HUNG_UP;
            return;
        }
        if (script_.break_before == at) send_break();
        const std::uint8_t byte = script_.wire[at];
        send_bytes(byte == ESCAPE ? Bytes{ESCAPE, ESCAPE} : Bytes{byte});
        ++outcome_.bytes_sent;
    }

    void on_lines(std::uint8_t state) {
        if ((state & ~(RTS | DTR)) != 0) violate("the device sent the line pair 0xFF " + hex(state));
        const bool cts = (state & RTS) != 0;
        const bool dsr = (state & DTR) != 0;
        if (!lines_seen_ && (cts || dsr)) violate("the device showed its lines before the PC called");
        if (outcome_.link_open && lines_seen_ && (cts != cts_ || dsr != dsr_)) {
            violate("the device's lines moved after the link opened");
        }
        lines_seen_ = true;
        cts_ = cts;
        dsr_ = dsr;
        if (phase_ == Phase::CALLING && cts_ && dsr_) {
            if (script_.break_during_call) send_break();
            lines_ = DTR;
            send_lines(lines_);
            phase_ = Phase::DROPPED;
        } else if (phase_ == Phase::DROPPED && cts_ && !dsr_) {
            // The program puts back the lines it found, then opens the link.
            lines_ = DTR | RTS;
            send_lines(lines_);
            send_bytes({ENQ});
            phase_ = Phase::ENQ_SENT;
        }
    }

    void on_data(std::uint8_t byte) {
        if (!lines_seen_) violate("the device sent " + hex(byte) + " before its lines");
        if (byte == ESC) {
            if (phase_ != Phase::ENQ_SENT) {
                violate("an ESC with no ENQ waiting");
                return;
            }
            send_bytes({ACK});
            outcome_.link_open = true;
            phase_ = Phase::OPEN;
        } else if (byte == ACK) {
            if (!outcome_.link_open) {
                violate("an ACK before the link opened");
                return;
            }
            ++outcome_.acks;
            // One ACK for each byte sent, and one ahead of them.
            if (outcome_.acks > outcome_.bytes_sent + 1) {
                violate("an ACK beyond the credit: " + std::to_string(outcome_.acks) + " ACKs for " +
                        std::to_string(outcome_.bytes_sent) + " bytes sent");
                return;
            }
            if (phase_ == Phase::OPEN) send_next();
        } else {
            violate("the device sent " + hex(byte) + ", neither ESC nor ACK");
        }
    }

    // What one read brought, as DOSBox's one-byte reads would take it.
    void feed(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count && fd_ >= 0; ++i) {
            const std::uint8_t byte = bytes[i];
            if (escaped_) {
                escaped_ = false;
                if (byte == ESCAPE) {
                    on_data(ESCAPE);
                } else {
                    on_lines(byte);
                }
            } else if (byte == ESCAPE) {
                escaped_ = true;
            } else {
                on_data(byte);
            }
        }
        // A full read may end anywhere; any other ends where a write did.
        if (escaped_ && count < READ_SIZE) violate("a line pair cut between two writes");
    }

    bool connect_to(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }

    void run(std::uint16_t port, std::chrono::milliseconds longest) {
        const auto deadline = std::chrono::steady_clock::now() + longest;
        if (!connect_to(port)) {
            violate("could not connect");
            close(fd_);
            return;
        }
        outcome_.connected = true;
        // DOSBox tells its lines as it connects.
        send_lines(0);
        std::vector<std::uint8_t> chunk(READ_SIZE);
        const auto connected_at = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> sent_at;
        while (fd_ >= 0) {
            const auto now = std::chrono::steady_clock::now();
            if (phase_ == Phase::SENT && !sent_at) sent_at = now;
            // The program has ended and DOSBox with it: a device still
            // waiting for more is hung up on.
            if (sent_at && now - *sent_at > LINGER) break;
            if (phase_ == Phase::CONNECTED && now - connected_at > FIRST_LINES) {
                violate("the device told no lines on connect");
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (left.count() <= 0) {
                violate("timed out at byte " + std::to_string(outcome_.bytes_sent));
                break;
            }
            pollfd ready{fd_, POLLIN, 0};
            const auto wait = std::min(left, std::chrono::milliseconds(10));
            if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) continue;
            const ssize_t got = recv(fd_, chunk.data(), chunk.size(), 0);
            if (got <= 0) {
                outcome_.device_closed = true;
                if (escaped_) violate("the connection ended inside a line pair");
                break;
            }
            feed(chunk.data(), static_cast<std::size_t>(got));
            // The call follows the device's first lines, none up.
            if (phase_ == Phase::CONNECTED && lines_seen_) {
                lines_ = DTR | RTS;
                send_lines(lines_);
                phase_ = Phase::CALLING;
            }
        }
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    Script script_;
    Outcome outcome_;
    int fd_ = -1;
    Phase phase_ = Phase::CONNECTED;
    bool escaped_ = false;
    bool lines_seen_ = false;
    bool cts_ = false, dsr_ = false;
    // The PC's own lines.
    std::uint8_t lines_ = 0;
};

}  // namespace talverin::testing
