#pragma once
// A serial server on a loopback TCP port speaking Telnet COM-PORT-OPTION
// (RFC 2217), with the card writer's side of the serial opening and the
// credits behind it: ESC for ENQ, then one ACK for each byte taken. Its
// modem lines are a card writer's: CTS and DCD on, DSR following RTS. It
// parses what the client sends byte by byte and records every breach of the
// protocol; it can refuse the option, drop the connection after a number
// of bytes, and hold each read and each answer back for a while, as a
// distant server does. As ser2net does, it can leave the modem state mask
// unanswered and tell of a change of the lines only when the change's bit
// is in the mask.
//
// A Script makes it hostile from a chosen moment: it stops reading while it
// asks and asks, sends a stream of its own once (whole or in pieces that
// each come on their own), floods the client with data, modem states, NOPs
// or one subnegotiation that never ends, breaks the protocol, or gives the
// credit for one more byte and closes (before that byte comes, or once it
// has come and without reading it); it can refuse BINARY, and it can start
// listening only a while after it was made (a connection before that is
// refused). Nothing it sends ever blocks it: what the client does not take
// waits in its own queue.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talverin::testing {

class FakeComPortServer {
public:
    using Bytes = std::vector<std::uint8_t>;
    enum class Mode {
        SERVES,
        REFUSES_COM_PORT,
        NOTIFIES_MASKED_CHANGES,
        REFUSES_BINARY_TO_CLIENT,  // DONT BINARY to the client's WILL
        REFUSES_BINARY_FROM_SERVER  // WONT BINARY to the client's DO
    };

    enum class Misdeed {
        NONE,
        // Reads nothing more and sends IAC WILL ECHO again and again, so the
        // client's refusals pile up unread; until resume_reading().
        STOPS_READING_AND_ASKS,
        // The rest give no more credits and send, as fast as the client
        // takes them: data bytes (0x41),
        FLOODS_DATA,
        // IAC WILL ECHO, whose refusals it reads,
        FLOODS_OPTIONS,
        // NOTIFY-MODEMSTATE,
        FLOODS_MODEM_STATES,
        // IAC NOP,
        FLOODS_NOPS,
        // one SIGNATURE subnegotiation that never ends,
        ENDLESS_SUBNEGOTIATION,
        // once, a modem state broken off by a command.
        BREAKS_PROTOCOL,
        // The credit for one more byte, then the connection closed,
        CREDITS_THEN_CLOSES,
        // or closed once that byte has come, unread (its host has
        // acknowledged it, and the close resets the connection).
        CREDITS_THEN_CLOSES_WITH_IT_UNREAD,
        // The script's `once` bytes in the place of a credit, then it
        // serves on.
        SENDS_ONCE,
    };
    enum class From {
        ACCEPT,        // as soon as the client has connected
        OPENING_DONE,  // once the client has set flow control, its opening's last request
        WIRE_BYTES,    // once `after_bytes` bytes of the card have come
    };
    struct Script {
        Misdeed misdeed = Misdeed::NONE;
        From from = From::WIRE_BYTES;
        std::size_t after_bytes = 0;
        // Connections are refused until this long after the server was made.
        std::chrono::milliseconds listens_after{0};
        // A flood of this many bytes every 10 ms (0: as fast as the client
        // takes it), so that the client also finds the socket quiet.
        std::size_t paced_bytes = 0;
        std::vector<std::uint8_t> once;
        // Where `once` is cut: each piece goes in a segment of its own, a
        // few milliseconds after the one before, so each comes on its own.
        std::vector<std::size_t> once_cuts;
    };

    // The defaults are the state a client finds. Comparing with them shows whether it put
    // everything back.
    struct Settings {
        std::uint32_t baud = 9600;
        std::uint8_t data_size = 7;
        std::uint8_t parity = 3;  // even
        std::uint8_t stop_size = 1;
        std::uint8_t flow = 3;  // hardware
        bool dtr = false;
        bool rts = false;
        friend bool operator==(const Settings&, const Settings&) = default;
    };

    explicit FakeComPortServer(Mode mode = Mode::SERVES, std::optional<std::size_t> drop_after = std::nullopt,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : FakeComPortServer(mode, drop_after, delay, Script{}) {}
    FakeComPortServer(Mode mode, std::optional<std::size_t> drop_after, std::chrono::milliseconds delay,
                      Script script)
        : mode_(mode), drop_after_(drop_after), delay_(delay), script_(script) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Bound but not listening: a connection is refused until listen().
        if (script_.listens_after.count() == 0) listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        made_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { run(); });
    }
    explicit FakeComPortServer(Script script)
        : FakeComPortServer(Mode::SERVES, std::nullopt, std::chrono::milliseconds(0), script) {}
    ~FakeComPortServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    FakeComPortServer(const FakeComPortServer&) = delete;
    FakeComPortServer& operator=(const FakeComPortServer&) = delete;

    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    static Settings found() { return Settings{}; }

    // Every data byte after the PC's ACK.
    Bytes wire() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wire_;
    }
    std::vector<std::string> violations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return violations_;
    }
    Settings settings() {
        std::lock_guard<std::mutex> lock(mutex_);
        return settings_;
    }
    std::optional<Settings> at_enq() {
        std::lock_guard<std::mutex> lock(mutex_);
        return at_enq_;
    }
    bool accepted() const { return accepted_; }
    bool misbehaving() const { return misbehaving_; }
    // Bytes of the misdeed's stream the client has taken so far.
    std::size_t flooded() const { return flooded_; }
    // The script's `once` bytes have all gone into the socket.
    bool sent_once() const { return sent_once_; }
    // A server that stopped reading reads again and serves as before.
    void resume_reading() { resume_ = true; }
    // CTS and DCD drop (or come back), told to the client as a change.
    void set_lines_on(bool on) {
        lines_off_ = !on;
        lines_changed_ = true;
    }
    bool client_gone() const { return client_gone_; }
    // Until the client has closed, or `longest` passed.
    bool wait_for_close(std::chrono::milliseconds longest) {
        const auto deadline = std::chrono::steady_clock::now() + longest;
        while (!client_gone_) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                                  NOP = 241;
    static constexpr std::uint8_t OPT_ECHO = 1;
    // The sent front of the queue is dropped once it is this long.
    static constexpr std::size_t FLOOD_QUEUE = 64 * 1024;

    // Takes the mutex, which is not recursive, so a caller that holds it must unlock first.
    void violate(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        violations_.push_back(what);
    }

    // A distant server's time, cut short when the server is done with.
    void hold() {
        const auto until = std::chrono::steady_clock::now() + delay_;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(delay_, std::chrono::milliseconds(5)));
        }
    }

    void send(const Bytes& bytes) {
        if (delay_.count() > 0) hold();
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        flush();
    }

    // As much of the queue as the client takes now.
    void flush() {
        if (flood_at_ % pattern_ != 0) return;
        while (out_head_ < out_.size()) {
            const ssize_t sent =
                ::send(client_, out_.data() + out_head_, out_.size() - out_head_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) break;
            out_head_ += static_cast<std::size_t>(sent);
        }
        if (out_head_ == out_.size() || out_head_ > FLOOD_QUEUE) {
            out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_head_));
            out_head_ = 0;
        }
    }

    std::size_t unsent() const { return out_.size() - out_head_; }

    // The server's replies carry the client's command number plus 100. A 255 inside the value is
    // doubled so that it is not taken for IAC. Command 1 at 9600 baud goes out as 255 250 44 101 0
    // 0 37 128 255 240.
    void answer(std::uint8_t command, const Bytes& value) {
        Bytes out{IAC, SB, 44, static_cast<std::uint8_t>(command + 100)};
        for (const std::uint8_t byte : value) {
            out.push_back(byte);
            if (byte == IAC) out.push_back(byte);
        }
        out.push_back(IAC);
        out.push_back(SE);
        send(out);
    }

    std::uint8_t modem_state() const {
        if (lines_off_) return static_cast<std::uint8_t>(settings_.rts ? 0x20 : 0);
        return static_cast<std::uint8_t>(0x10 | 0x80 | (settings_.rts ? 0x20 : 0));
    }

    // The lines after RTS went to `rts`, if the client is to hear of them.
    std::optional<std::uint8_t> modem_notice(bool rts_changed) const {
        // No notice goes out before the client has set a mask.
        if (!mask_set_) return std::nullopt;
        if (mode_ != Mode::NOTIFIES_MASKED_CHANGES) return modem_state();
        // DSR follows RTS: its change bit is 0x02.
        const auto state = static_cast<std::uint8_t>(modem_state() | (rts_changed ? 0x02 : 0));
        // When RTS rises the state is 0xB2. Mask 0xFF lets it through whole; mask 0xF0 leaves no
        // change bit, so the client hears nothing. A newly set mask is not held to this test and
        // brings the masked lines at once.
        if (rts_changed && (state & modem_mask_ & 0x0F) == 0) return std::nullopt;
        return static_cast<std::uint8_t>(state & modem_mask_);
    }

    void on_option(std::uint8_t verb, std::uint8_t option) {
        if (option == 44) {
            if (verb != WILL) violate("COM-PORT-OPTION asked of the server with verb " + std::to_string(verb));
            com_port_ = mode_ != Mode::REFUSES_COM_PORT;
            send({IAC, static_cast<std::uint8_t>(com_port_ ? DO : DONT), 44});
            return;
        }
        if (option == 0 && verb == WILL && mode_ == Mode::REFUSES_BINARY_TO_CLIENT) return send({IAC, DONT, 0});
        if (option == 0 && verb == DO && mode_ == Mode::REFUSES_BINARY_FROM_SERVER) return send({IAC, WONT, 0});
        if (option == 0 || option == 3) {
            if (verb == WILL) send({IAC, DO, option});
            if (verb == DO) send({IAC, WILL, option});
            return;
        }
        // The refusal of what it asks for itself.
        if (option == OPT_ECHO && verb == DONT && asked_echo_) return;
        violate("an option the client should not ask for: " + std::to_string(option));
    }

    void on_sub(const Bytes& sub) {
        if (sub.size() < 3 || sub[0] != 44 || !com_port_) return violate("a subnegotiation outside COM-PORT-OPTION");
        const std::uint8_t command = sub[1];
        const Bytes value(sub.begin() + 2, sub.end());
        std::unique_lock<std::mutex> lock(mutex_);
        Settings& s = settings_;
        if (command == 1) {
            if (value.size() != 4) return lock.unlock(), violate("SET-BAUDRATE not four bytes");
            const std::uint32_t baud = std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
                                       std::uint32_t{value[2]} << 8 | value[3];
            if (baud != 0) s.baud = baud;
            const Bytes reply{static_cast<std::uint8_t>(s.baud >> 24), static_cast<std::uint8_t>(s.baud >> 16),
                              static_cast<std::uint8_t>(s.baud >> 8), static_cast<std::uint8_t>(s.baud)};
            lock.unlock();
            return answer(1, reply);
        }
        if (value.size() != 1) return lock.unlock(), violate("a command not one byte: " + std::to_string(command));
        const std::uint8_t v = value[0];
        std::uint8_t reply = v;
        bool notify = false;
        bool rts_changed = false;
        switch (command) {
        case 2:
            if (v != 0) s.data_size = v;
            reply = s.data_size;
            break;
        case 3:
            if (v != 0) s.parity = v;
            reply = s.parity;
            break;
        case 4:
            if (v != 0) s.stop_size = v;
            reply = s.stop_size;
            break;
        case 5:
            if (v == 0) reply = s.flow;
            if (v >= 1 && v <= 3) s.flow = v;
            if (v == 7) reply = s.dtr ? 8 : 9;
            if (v == 8 || v == 9) s.dtr = v == 8;
            if (v == 10) reply = s.rts ? 11 : 12;
            if (v == 11 || v == 12) {
                notify = rts_changed = s.rts != (v == 11);
                s.rts = v == 11;
            }
            if (v > 12) {
                lock.unlock();
                return violate("a SET-CONTROL this client has no use for: " + std::to_string(v));
            }
            break;
        case 11:
            mask_set_ = true;
            modem_mask_ = v;
            notify = true;
            break;
        default:
            lock.unlock();
            return violate("a command this client has no use for: " + std::to_string(command));
        }
        const std::optional<std::uint8_t> notice = notify ? modem_notice(rts_changed) : std::nullopt;
        lock.unlock();
        // ser2net answers a new mask with the state alone.
        if (command != 11 || mode_ != Mode::NOTIFIES_MASKED_CHANGES) answer(command, {reply});
        if (notice) answer(7, {*notice});
        if (command == 5 && v >= 1 && v <= 3 && script_.from == From::OPENING_DONE) misbehave();
    }

    void on_data(std::uint8_t byte) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (phase_ == Phase::OPEN) {
            if (misbehaving_ && script_.misdeed != Misdeed::STOPS_READING_AND_ASKS &&
                script_.misdeed != Misdeed::SENDS_ONCE) {
                return;
            }
            wire_.push_back(byte);
            if (drop_after_ && wire_.size() >= *drop_after_) {
                dropped_ = true;
                return;
            }
            const bool starts = script_.from == From::WIRE_BYTES && script_.misdeed != Misdeed::NONE &&
                                !misbehaving_ && wire_.size() >= script_.after_bytes;
            lock.unlock();
            if (!starts) return send({0x06});
            if (script_.misdeed == Misdeed::CREDITS_THEN_CLOSES ||
                script_.misdeed == Misdeed::CREDITS_THEN_CLOSES_WITH_IT_UNREAD ||
                script_.misdeed == Misdeed::STOPS_READING_AND_ASKS) {
                send({0x06});
            }
            misbehave();
        } else if (phase_ == Phase::WAITING_ENQ && byte == 0x05) {
            at_enq_ = settings_;
            phase_ = Phase::WAITING_ACK;
            lock.unlock();
            send({0x1B});
        } else if (phase_ == Phase::WAITING_ACK && byte == 0x06) {
            phase_ = Phase::OPEN;
            lock.unlock();
            send({0x06});
        }
    }

    void misbehave() {
        if (misbehaving_ || script_.misdeed == Misdeed::NONE) return;
        prepare_flood();
        misbehaving_ = true;
        if (script_.misdeed == Misdeed::CREDITS_THEN_CLOSES) {
            flush();
            dropped_ = true;
        }
        if (script_.misdeed == Misdeed::CREDITS_THEN_CLOSES_WITH_IT_UNREAD) {
            flush();
            // What it has read already is no matter; what comes next is left.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            pollfd ready{client_, POLLIN, 0};
            while (!stop_ && std::chrono::steady_clock::now() < until && poll(&ready, 1, 10) == 0) {
            }
            dropped_ = true;
        }
        if (script_.misdeed == Misdeed::BREAKS_PROTOCOL) send({IAC, SB, 44, 107, 0x30, IAC, WILL, OPT_ECHO});
        if (script_.misdeed == Misdeed::SENDS_ONCE) send_once();
        if (script_.misdeed == Misdeed::ENDLESS_SUBNEGOTIATION) send({IAC, SB, 44, 100});
    }

    void send_once() {
        std::size_t from = 0;
        for (const std::size_t cut : script_.once_cuts) {
            send(Bytes(script_.once.begin() + static_cast<std::ptrdiff_t>(from),
                       script_.once.begin() + static_cast<std::ptrdiff_t>(cut)));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            from = cut;
        }
        send(Bytes(script_.once.begin() + static_cast<std::ptrdiff_t>(from), script_.once.end()));
    }

    bool flooding() const {
        switch (script_.misdeed) {
        case Misdeed::NONE:
        case Misdeed::BREAKS_PROTOCOL:
        case Misdeed::SENDS_ONCE:
        case Misdeed::CREDITS_THEN_CLOSES:
        case Misdeed::CREDITS_THEN_CLOSES_WITH_IT_UNREAD:
            return false;
        default:
            return misbehaving_ && !(resume_ && flood_at_ % pattern_ == 0);
        }
    }

    bool reading() const {
        return !(misbehaving_ && script_.misdeed == Misdeed::STOPS_READING_AND_ASKS && !resume_);
    }

    // The misdeed's stream, sent as fast as the client takes it straight
    // from a buffer of its pattern; what else is queued goes in between,
    // where one pattern ends.
    void keep_misbehaving() {
        if (!flooding()) return flush();
        std::size_t burst = 0;
        for (int sends = 0; sends < 16; ++sends) {
            if (flood_at_ % pattern_ == 0) {
                if (resume_ || (script_.paced_bytes != 0 && burst >= script_.paced_bytes)) return flush();
                flush();
                if (unsent() != 0) return;
            }
            std::size_t size = flood_.size() - flood_at_;
            if (script_.paced_bytes != 0) {
                // The burst's rest, to the end of a pattern.
                const std::size_t rest = script_.paced_bytes > burst ? script_.paced_bytes - burst : 0;
                size = std::min(size, rest + (pattern_ - (flood_at_ + rest) % pattern_) % pattern_);
            }
            const ssize_t sent = ::send(client_, flood_.data() + flood_at_, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) return;
            flood_at_ = (flood_at_ + static_cast<std::size_t>(sent)) % flood_.size();
            flooded_ += static_cast<std::size_t>(sent);
            burst += static_cast<std::size_t>(sent);
        }
    }

    void prepare_flood() {
        Bytes pattern;
        switch (script_.misdeed) {
        case Misdeed::STOPS_READING_AND_ASKS:
        case Misdeed::FLOODS_OPTIONS:
            asked_echo_ = true;
            pattern = {IAC, WILL, OPT_ECHO};
            break;
        case Misdeed::FLOODS_MODEM_STATES:
            pattern = {IAC, SB, 44, 107, 0xB0, IAC, SE};
            break;
        case Misdeed::FLOODS_NOPS:
            pattern = {IAC, NOP};
            break;
        default:
            pattern = {0x41};
            break;
        }
        pattern_ = pattern.size();
        while (flood_.size() < 256 * 1024) flood_.insert(flood_.end(), pattern.begin(), pattern.end());
    }

    // The state lives in members, so a command split between two reads is parsed the same as one
    // that arrives whole.
    void feed(std::uint8_t byte) {
        switch (parse_) {
        case Parse::DATA:
            if (byte == IAC) {
                parse_ = Parse::COMMAND;
            } else {
                on_data(byte);
            }
            return;
        case Parse::COMMAND:
            // A doubled IAC stands for one data byte of 255.
            if (byte == IAC) {
                on_data(byte);
                parse_ = Parse::DATA;
            } else if (byte == SB) {
                sub_.clear();
                parse_ = Parse::SUB;
            } else if (byte >= WILL && byte <= DONT) {
                verb_ = byte;
                parse_ = Parse::OPTION;
            } else {
                violate("IAC followed by " + std::to_string(byte));
                parse_ = Parse::DATA;
            }
            return;
        case Parse::OPTION:
            on_option(verb_, byte);
            parse_ = Parse::DATA;
            return;
        case Parse::SUB:
            if (byte == IAC) {
                parse_ = Parse::SUB_IAC;
            } else {
                sub_.push_back(byte);
            }
            return;
        case Parse::SUB_IAC:
            // Doubled inside a subnegotiation too, where it adds a single 255 to the body.
            if (byte == IAC) {
                sub_.push_back(byte);
                parse_ = Parse::SUB;
            } else if (byte == SE) {
                on_sub(sub_);
                parse_ = Parse::DATA;
            } else {
                violate("a subnegotiation broken by " + std::to_string(byte));
                parse_ = Parse::DATA;
            }
            return;
        }
    }

    bool wait_for_client() {
        if (script_.listens_after.count() > 0) {
            while (!stop_ && std::chrono::steady_clock::now() < made_ + script_.listens_after) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            listen(listener_, 1);
        }
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 10) == 1) break;
        }
        if (stop_) return false;
        client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (!script_.once_cuts.empty()) {
            const int on = 1;
            setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        accepted_ = true;
        if (script_.from == From::ACCEPT) misbehave();
        return true;
    }

    void run() {
        if (!wait_for_client()) return;
        while (!stop_ && !dropped_) {
            if (lines_changed_.exchange(false) && mask_set_) answer(7, {modem_state()});
            keep_misbehaving();
            if (misbehaving_ && script_.misdeed == Misdeed::SENDS_ONCE && unsent() == 0) sent_once_ = true;
            const bool reads = reading();
            short events = reads ? POLLIN : 0;
            if (unsent() != 0 || (flooding() && script_.paced_bytes == 0)) events |= POLLOUT;
            pollfd ready{client_, events, 0};
            if (poll(&ready, 1, 10) <= 0) continue;
            if ((ready.revents & (POLLERR | POLLHUP)) != 0 && !reads) break;
            if ((ready.revents & POLLOUT) != 0) flush();
            if (!reads || (ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            std::uint8_t chunk[256];
            const ssize_t got = recv(client_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (got < 0) continue;
            if (delay_.count() > 0) hold();
            for (ssize_t i = 0; i < got && !dropped_; ++i) feed(chunk[i]);
        }
        client_gone_ = true;
        close(client_);
    }

    enum class Parse { DATA, COMMAND, OPTION, SUB, SUB_IAC };
    enum class Phase { WAITING_ENQ, WAITING_ACK, OPEN };
    const Mode mode_;
    const std::optional<std::size_t> drop_after_;
    const std::chrono::milliseconds delay_;
    const Script script_;
    std::chrono::steady_clock::time_point made_;
    int listener_ = -1;
    int client_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> client_gone_{false};
    std::atomic<bool> dropped_{false};
    std::atomic<bool> accepted_{false};
    std::atomic<bool> misbehaving_{false};
    std::atomic<bool> resume_{false};
    std::atomic<bool> lines_off_{false};
    std::atomic<bool> lines_changed_{false};
    std::atomic<std::size_t> flooded_{0};
    std::atomic<bool> sent_once_{false};
    bool asked_echo_ = false;
    bool com_port_ = false;
    bool mask_set_ = false;
    std::uint8_t modem_mask_ = 0xFF;
    Parse parse_ = Parse::DATA;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    Bytes out_;
    std::size_t out_head_ = 0;
    Bytes flood_;
    std::size_t pattern_ = 1;
    std::size_t flood_at_ = 0;
    Phase phase_ = Phase::WAITING_ENQ;
    // Guards wire_, settings_, at_enq_ and violations_, which the test reads while the worker
    // writes them.
    std::mutex mutex_;
    Bytes wire_;
    Settings settings_{};
    std::optional<Settings> at_enq_;
    std::vector<std::string> violations_;
    std::thread thread_;
};

}  // namespace talverin::testing
