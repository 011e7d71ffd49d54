#include "platform/hosted/rfc2217_channel.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/hosted/hosted_ctrl_break.h"
#include "platform/hosted/rfc2217_line_settings.h"
#include "platform/hosted/rfc2217_put_back_requests.h"

namespace talverin {
namespace {

using Client = ComPortClient;
constexpr std::uint32_t LINE_BAUD = 38400;
// Each line with its change bit: servers that AND the state with the mask
// need the lines, and ser2net tells of a change only when its change bit is
// in the mask.
constexpr std::uint8_t WATCHED_LINES = Client::MODEM_CTS | Client::MODEM_DSR | Client::MODEM_DCD |
                                       Client::MODEM_DELTA_CTS | Client::MODEM_DELTA_DSR | Client::MODEM_DELTA_DCD;

timespec timespec_of(std::chrono::microseconds span) {
    // ppoll and nanosleep refuse a negative time, so it becomes zero. A span of 1,500,000 us gives
    // 1 s and 500,000,000 ns.
    if (span.count() < 0) span = std::chrono::microseconds{0};
    return {static_cast<time_t>(span.count() / 1'000'000), static_cast<long>(span.count() % 1'000'000) * 1000};
}


// The longest a wait sleeps before it looks at the break signals again.
constexpr std::chrono::milliseconds WAIT_SLICE{50};

// Waits for `events` on `fd` up to `span` (at most a slice); a signal
// ends it early. False when nothing came.
bool poll_for(int fd, short events, std::chrono::microseconds span) {
    if (span > WAIT_SLICE) span = WAIT_SLICE;
    pollfd ready{fd, events, 0};
    const timespec timeout = timespec_of(span);
    return ppoll(&ready, 1, &timeout, nullptr) > 0;
}

std::chrono::microseconds left_until(Rfc2217Channel::Clock::time_point until) {
    return std::chrono::duration_cast<std::chrono::microseconds>(until - Rfc2217Channel::Clock::now());
}

std::string seconds_text(std::chrono::milliseconds span) {
    char text[32];
    if (span.count() % 1000 == 0) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(span.count() / 1000));
    } else {
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(span.count()) / 1000);
    }
    return text;
}


// Appends `bytes` to `queue` after dropping the `head` bytes already taken
// from its front, so a queue that is read as fast as it is filled keeps
// its first capacity.
void append_after_taken(std::vector<std::uint8_t>& queue, std::size_t& head, const std::uint8_t* bytes,
                        std::size_t count) {
    if (head == queue.size()) {
        queue.clear();
        head = 0;
    } else if (head != 0) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    queue.insert(queue.end(), bytes, bytes + count);
}

constexpr const char* COM_PORT_REFUSED =
    "the server will not do COM-PORT-OPTION (RFC 2217): not a serial server, or one without modem lines";
constexpr const char* BINARY_REFUSED =
    "the server will not do Telnet BINARY both ways, so the card's bytes would not pass unchanged";

}  // namespace

Rfc2217Channel::Opening Rfc2217Channel::open(const std::string& path, std::string label, std::ostream* notes) {
    Opening opening;
    std::string host;
    std::string port;
    if (!parse_remote_port(path, host, port, opening.reason)) return opening;
    std::vector<Address> addresses = server_addresses(host, port, opening.reason);
    if (addresses.empty()) return opening;
    std::unique_ptr<Rfc2217Channel> channel(new Rfc2217Channel(std::move(addresses), std::move(label), notes));
    if (auto refusal = channel->connect_and_wait()) {
        opening.reason = std::move(*refusal);
        return opening;
    }
    switch (channel->link_) {
    case Link::OPEN:
        opening.outcome = Outcome::OPEN;
        opening.reason.clear();
        break;
    case Link::BROKEN_OFF:
        opening.outcome = Outcome::BROKEN_OFF;
        opening.reason = "the opening was broken off";
        break;
    default:
        opening.outcome = Outcome::NOT_REACHED;
        opening.reason = channel->not_reached_reason_;
        break;
    }
    opening.channel = std::move(channel);
    return opening;
}

Rfc2217Channel::Rfc2217Channel(std::vector<Address> addresses, std::string label, std::ostream* notes)
    : addresses_(std::move(addresses)), label_(std::move(label)), notes_(notes) {
    // What one look and the client's answers to it can add to what waits:
    // reserved once, so the transfer's bytes find room without the heap.
    received_.reserve(UNREAD_LIMIT + LOOK_BYTES);
    out_.reserve(UNSENT_LIMIT + 3 * LOOK_BYTES);
    applied_ = line_of(LINE_BAUD);
}

bool Rfc2217Channel::start_connecting(std::size_t address_index) {
    address_index_ = address_index;
    const Address& address = addresses_[address_index];
    fd_ = socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
    if (fd_ < 0) {
        not_reached_reason_ = std::string("cannot connect: ") + std::strerror(errno);
        return false;
    }
    attempt_until_ = Clock::now() + ANSWER_TIME;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 ||
        errno == EINPROGRESS) {
        return true;
    }
    not_reached_reason_ = std::string("cannot connect: ") + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return false;
}

bool Rfc2217Channel::next_address() {
    for (std::size_t each = address_index_ + 1; each < addresses_.size(); ++each) {
        if (start_connecting(each)) return true;
    }
    return false;
}

int Rfc2217Channel::connecting_state(std::chrono::microseconds longest) {
    int error = 0;
    pollfd ready{fd_, POLLOUT, 0};
    const timespec timeout = timespec_of(longest);
    const int polled = ppoll(&ready, 1, &timeout, nullptr);
    if (polled > 0) {
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) return 1;
    } else if (Clock::now() < attempt_until_) {
        return 0;
    } else {
        error = ETIMEDOUT;
    }
    not_reached_reason_ = std::string("cannot connect: ") + std::strerror(error);
    close(fd_);
    fd_ = -1;
    return -1;
}

std::optional<std::string> Rfc2217Channel::connect_and_wait() {
    breaks_at_start_ = break_signals_received();
    attempt_began_ = Clock::now();
    bool connecting = start_connecting(0) || next_address();
    while (connecting) {
        const int state = connecting_state(WAIT_SLICE);
        if (state == 1) return on_connected();
        if (state == -1) {
            connecting = next_address();
        } else if (break_signals_received() != breaks_at_start_) {
            close(fd_);
            fd_ = -1;
            link_ = Link::BROKEN_OFF;
            return std::nullopt;
        }
    }
    link_ = Link::WAITING;
    notice_not_reached(not_reached_reason_);
    return std::nullopt;
}

void Rfc2217Channel::keep_trying() {
    if (link_ != Link::WAITING) return;
    if (fd_ < 0) {
        const auto now = Clock::now();
        if (now - attempt_began_ < RETRY_INTERVAL) return;
        attempt_began_ = now;
        if (!start_connecting(0) && !next_address()) return notice_not_reached(not_reached_reason_);
    }
    int state;
    while ((state = connecting_state(std::chrono::microseconds{0})) == -1) {
        if (!next_address()) return notice_not_reached(not_reached_reason_);
    }
    if (state == 0) return;
    breaks_at_start_ = break_signals_received();
    // What the port was told while the server was away is told it now.
    const std::optional<bool> wished_dtr = dtr_;
    const std::optional<bool> wished_rts = rts_;
    const termios wished_line = applied_;
    if (auto refusal = on_connected()) {
        put_back();
        close_connection();
        link_ = Link::WAITING;
        dtr_ = wished_dtr;
        rts_ = wished_rts;
        applied_ = wished_line;
        return notice_not_reached(*refusal);
    }
    if (link_ != Link::OPEN) return;
    int raise = 0;
    int drop = 0;
    if (wished_dtr) (*wished_dtr ? raise : drop) |= TIOCM_DTR;
    if (wished_rts) (*wished_rts ? raise : drop) |= TIOCM_RTS;
    if ((raise | drop) != 0) change_modem_lines(raise, drop);
    apply_line_settings(wished_line);
}

void Rfc2217Channel::notice_not_reached(const std::string& reason) {
    not_reached_reason_ = reason;
    if (notes_ == nullptr || reason == noticed_reason_) return;
    noticed_reason_ = reason;
    static_assert(RETRY_INTERVAL == std::chrono::seconds(1), "the notice says how often");
    *notes_ << label_ << ": " << reason << "; trying again every second\n" << std::flush;
}

std::optional<std::string> Rfc2217Channel::on_connected() {
    // Every byte waits for its answer: none may wait to be batched.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = ComPortClient();
    received_.clear();
    received_head_ = 0;
    out_.clear();
    out_head_ = 0;
    connection_ended_ = false;
    reset_ = false;
    taken_nothing_ = false;
    undelivered_ = false;
    found_taken_ = false;
    lost_reason_.reset();
    unacknowledged_since_.reset();
    drained_since_.reset();
    found_ = {};
    dtr_.reset();
    rts_.reset();
    link_ = Link::OPEN;
    take_output();
    return negotiate();
}

std::string Rfc2217Channel::broken_reason() const {
    if (const auto violation = client_.violation()) return std::string("the server broke the protocol: ") + *violation;
    return connection_ended_ ? "the server closed the connection" : "the server did not answer in time";
}

template <class Done>
Rfc2217Channel::Wait Rfc2217Channel::await(Done done, Clock::time_point until) {
    for (;;) {
        look();
        if (done()) return Wait::DONE;
        if (link_ != Link::OPEN) return Wait::LOST;
        if (break_signals_received() != breaks_at_start_) return Wait::BROKEN_OFF;
        const auto left = left_until(until);
        if (left.count() <= 0) return Wait::LATE;
        const short events = static_cast<short>((looks_held() ? 0 : POLLIN) | (unsent() != 0 ? POLLOUT : 0));
        if (events == 0) {
            rest_for(std::min<std::chrono::microseconds>(left, WAIT_SLICE));
        } else {
            poll_for(fd_, events, left);
        }
    }
}

std::optional<std::string> Rfc2217Channel::negotiate() {
    // A break signal leaves the port as it stands, doing nothing more; the
    // run ends at the link layer's next look at its break flag.
    const auto failed = [this](Wait waited) -> std::optional<std::string> {
        if (waited != Wait::BROKEN_OFF) return broken_reason();
        link_ = Link::BROKEN_OFF;
        return std::nullopt;
    };
    const auto options_answered = [this] {
        return client_.com_port() != Client::Answer::PENDING && client_.binary_answered();
    };
    const Wait options = await(options_answered, Clock::now() + ANSWER_TIME);
    if (options == Wait::BROKEN_OFF) return failed(options);
    if (client_.com_port() == Client::Answer::REFUSED) return std::string(COM_PORT_REFUSED);
    if (client_.com_port() == Client::Answer::PENDING || link_ != Link::OPEN) return broken_reason();
    // In NVT mode a server turns CR NUL into CR, and IAC means a command
    // both ways: a card would not arrive as sent.
    if (!client_.binary_both_ways()) return std::string(BINARY_REFUSED);

    // As found, to be put back at the end.
    client_.send_baud(0);
    client_.send_setting(Client::SET_DATASIZE, 0);
    client_.send_setting(Client::SET_PARITY, 0);
    client_.send_setting(Client::SET_STOPSIZE, 0);
    client_.send_setting(Client::SET_CONTROL, Client::CONTROL_ASK_FLOW);
    client_.send_setting(Client::SET_CONTROL, Client::CONTROL_ASK_DTR);
    client_.send_setting(Client::SET_CONTROL, Client::CONTROL_ASK_RTS);
    take_output();
    found_taken_ = true;
    const auto all_found = [this] {
        const auto& state = client_.state();
        return state.baud && state.data_size && state.parity && state.stop_size && state.flow && state.dtr &&
               state.rts;
    };
    // A server may leave some unanswered: those are not put back.
    const Wait found = await(all_found, Clock::now() + ANSWER_TIME);
    if (found == Wait::BROKEN_OFF || found == Wait::LOST) return failed(found);
    found_ = client_.state();
    dtr_ = found_.dtr;
    rts_ = found_.rts;
    client_.forget_settings();

    client_.send_setting(Client::SET_MODEMSTATE_MASK, WATCHED_LINES);
    client_.send_baud(LINE_BAUD);
    client_.send_setting(Client::SET_DATASIZE, 8);
    client_.send_setting(Client::SET_PARITY, PARITY_NONE);
    client_.send_setting(Client::SET_STOPSIZE, STOP_ONE);
    client_.send_setting(Client::SET_CONTROL, Client::CONTROL_NO_FLOW);
    take_output();
    const auto all_set = [this] {
        const auto& state = client_.state();
        return state.baud && state.data_size && state.parity && state.stop_size && state.flow && state.modem;
    };
    const Wait set = await(all_set, Clock::now() + ANSWER_TIME);
    if (set == Wait::BROKEN_OFF || set == Wait::LOST) return failed(set);
    const auto& state = client_.state();
    if (set == Wait::LATE && (!state.baud || !state.data_size || !state.parity || !state.stop_size || !state.flow)) {
        return std::string("the server did not acknowledge the line settings");
    }
    // No modem state yet: the lines read inactive until it comes.
    if (*state.baud != LINE_BAUD) return "the server set " + std::to_string(*state.baud) + " baud, not 38400";
    if (*state.data_size != 8 || *state.parity != PARITY_NONE || *state.stop_size != STOP_ONE) {
        return std::string("the server would not set 8 data bits, no parity, 1 stop bit");
    }
    if (*state.flow != Client::CONTROL_NO_FLOW) return std::string("the server would not turn flow control off");
    applied_ = line_of(LINE_BAUD);
    // For a signal that ends the process before the put-back: the lines as
    // found too, whatever the run has made of them by then.
    put_back_on_signal_ = PortPutBack::remote(fd_, rfc2217_put_back_requests(found_, std::nullopt, std::nullopt).bytes);
    return std::nullopt;
}

Rfc2217Channel::~Rfc2217Channel() {
    put_back();
    close_connection();
}

std::vector<std::uint8_t> Rfc2217Channel::put_back_requests(std::size_t& count) {
    // Nothing more is answered once the port is being put back.
    client_.output().clear();
    Rfc2217PutBack requests = rfc2217_put_back_requests(found_, dtr_, rts_);
    count = requests.commands;
    return std::move(requests.bytes);
}

bool Rfc2217Channel::put_back() {
    if (fd_ < 0 || connection_ended_ || !found_taken_) return true;
    found_taken_ = false;
    const std::size_t answers_before = client_.answers();
    std::size_t requested = 0;
    const std::vector<std::uint8_t> requests = put_back_requests(requested);
    if (requests.empty()) return true;
    append_after_taken(out_, out_head_, requests.data(), requests.size());
    // Whole, after whatever went before it, and taken by the server's host:
    // within PUT_BACK_TIME, since the break signals are held by now and
    // nothing but the time can end this.
    const auto until = Clock::now() + PUT_BACK_TIME;
    for (;;) {
        send_waiting();
        if (connection_ended_) return true;
        int queued = 0;
        if (unsent() == 0 && (ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued == 0)) break;
        discard_input();
        const auto left = left_until(until);
        if (left.count() <= 0) {
            if (notes_ != nullptr) {
                *notes_ << label_ << ": the server's line could not be put back: the server did not take it within "
                        << seconds_text(PUT_BACK_TIME) << "\n"
                        << std::flush;
            }
            return false;
        }
        const short events = static_cast<short>(POLLIN | (unsent() != 0 ? POLLOUT : 0));
        poll_for(fd_, events, std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(10)));
    }
    // Its answers show the requests were carried out before the end; a
    // server that broke the protocol is not understood well enough to wait.
    const auto closing = Clock::now() + CLOSING_TIME;
    while (!connection_ended_ && !client_.violation() && client_.answers() - answers_before < requested) {
        const auto left = left_until(closing);
        if (left.count() <= 0) break;
        poll_for(fd_, POLLIN, left);
        discard_input();
    }
    return true;
}

void Rfc2217Channel::discard_input() {
    // At the end memory is no matter, and a flood ahead of the answers is
    // got through sooner in big pieces.
    std::array<std::uint8_t, 16 * LOOK_BYTES> chunk;
    const ssize_t got = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got > 0) {
        client_.feed(chunk.data(), static_cast<std::size_t>(got));
        client_.data().clear();
        // Nothing more is answered at the end.
        client_.output().clear();
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        connection_ended_ = true;
    }
}

void Rfc2217Channel::close_connection() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_WR);
    // What has come is read first: a socket closed with input unread resets
    // the connection, which may cut off what was sent before it.
    std::array<std::uint8_t, LOOK_BYTES> sink;
    for (int looks = 0; looks < 16; ++looks) {
        if (recv(fd_, sink.data(), sink.size(), MSG_DONTWAIT) <= 0) break;
    }
    put_back_on_signal_.release();
    close(fd_);
    fd_ = -1;
}

bool Rfc2217Channel::looks_held() const {
    return unread() >= UNREAD_LIMIT || unsent() >= UNSENT_LIMIT;
}

void Rfc2217Channel::lose(std::optional<std::string> reason) {
    if (link_ != Link::OPEN) return;
    link_ = Link::LOST;
    lost_reason_ = std::move(reason);
}

void Rfc2217Channel::take_output() {
    auto& output = client_.output();
    if (output.empty()) return;
    append_after_taken(out_, out_head_, output.data(), output.size());
    output.clear();
    send_waiting();
}

void Rfc2217Channel::send_waiting() {
    if (fd_ < 0 || connection_ended_) return;
    while (unsent() != 0) {
        const ssize_t sent = send(fd_, out_.data() + out_head_, unsent(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            out_head_ += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // A full socket keeps the rest for the next look.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        connection_ended_ = true;
        reset_ = true;
        lose(std::nullopt);
        return;
    }
}

void Rfc2217Channel::look() {
    if (link_ != Link::OPEN) return;
    send_waiting();
    if (link_ != Link::OPEN || looks_held()) return;
    std::array<std::uint8_t, LOOK_BYTES> chunk;
    ssize_t got;
    do {
        got = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The end, or a reset.
        connection_ended_ = true;
        reset_ = got < 0;
        lose(std::nullopt);
        return;
    }
    if (got > 0) {
        client_.feed(chunk.data(), static_cast<std::size_t>(got));
        auto& data = client_.data();
        if (!data.empty()) {
            append_after_taken(received_, received_head_, data.data(), data.size());
            data.clear();
        }
    }
    // A server that breaks the protocol cannot be trusted with the card.
    if (const auto violation = client_.violation()) {
        lose(std::string("the server broke the protocol: ") + *violation);
        return;
    }
    take_output();
}

InputRead Rfc2217Channel::read_input(std::uint8_t* dest, std::size_t max_bytes) {
    if (max_bytes == 0) return {InputResult::NOTHING, 0};
    keep_trying();
    // What a look has taken goes first: after a wait its look has just
    // read the socket, and another would find nothing.
    if (unread() == 0) look();
    const std::size_t waiting = unread();
    if (waiting == 0) return {link_ == Link::LOST ? InputResult::LOST : InputResult::NOTHING, 0};
    const std::size_t count = waiting < max_bytes ? waiting : max_bytes;
    std::memcpy(dest, received_.data() + received_head_, count);
    received_head_ += count;
    return {InputResult::GOT_BYTES, count};
}

bool Rfc2217Channel::write_byte(std::uint8_t byte) {
    // A port whose opening a break broke off takes the byte and sends
    // nothing: the run is ending.
    if (link_ != Link::OPEN) {
        if (link_ == Link::LOST) undelivered_ = true;
        return link_ == Link::BROKEN_OFF;
    }
    // No look at what has come first: the credit wait before every byte
    // has just read it, and a lost connection shows in the send. The byte,
    // or IAC twice, joins what waits, so nothing goes out cut in two.
    const Client::EncodedByte encoded = Client::encode_data(byte);
    append_after_taken(out_, out_head_, encoded.bytes.data(), encoded.size);
    unacknowledged_since_.reset();
    drained_since_.reset();
    send_waiting();
    return link_ == Link::OPEN;
}

std::chrono::milliseconds Rfc2217Channel::unacknowledged_limit() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    std::chrono::milliseconds limit = LONGEST_UNACKNOWLEDGED;
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
        // tcpi_rto is in microseconds.
        const std::chrono::milliseconds retransmissions{4 * static_cast<long long>(info.tcpi_rto) / 1000};
        limit = std::max(limit, retransmissions);
    }
    return limit;
}

bool Rfc2217Channel::output_drained() {
    if (fd_ < 0 || link_ == Link::WAITING || link_ == Link::BROKEN_OFF) return false;
    look();
    if (reset_ || taken_nothing_ || undelivered_) return false;
    std::size_t waiting = unsent();
    int queued = 0;
    // Sent but not acknowledged, or not sent yet; a socket that cannot say
    // has only our own queue to wait for.
    if (ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued > 0) waiting += static_cast<std::size_t>(queued);
    if (waiting == 0) {
        // A reset empties the queue too, and delivers nothing; once the
        // server has closed, only the socket's error tells of one. A server
        // that closed after taking all of it has it.
        int error = 0;
        socklen_t length = sizeof error;
        if (connection_ended_ && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
            reset_ = true;
            lose(std::nullopt);
            return false;
        }
        unacknowledged_since_.reset();
        if (!drained_since_) drained_since_ = Clock::now();
        return true;
    }
    // The server's host acknowledges what it has within a round trip, or a
    // few retransmissions: past that the bytes are not getting there.
    const auto now = Clock::now();
    if (!unacknowledged_since_ || waiting < unacknowledged_) {
        unacknowledged_since_ = now;
    } else if (const auto limit = unacknowledged_limit(); now - *unacknowledged_since_ >= limit) {
        taken_nothing_ = true;
        lose("the server has taken nothing for " + seconds_text(limit));
    }
    unacknowledged_ = waiting;
    return false;
}

bool Rfc2217Channel::output_settled() {
    if (!drained_since_ || fd_ < 0) return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    std::chrono::microseconds settle = SETTLE_TIME;
    // tcpi_rtt is the smoothed round trip, in microseconds.
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
        settle = std::max(settle, std::chrono::microseconds(4 * static_cast<long long>(info.tcpi_rtt)));
    }
    return Clock::now() - *drained_since_ >= settle;
}

void Rfc2217Channel::wait_for_input(std::chrono::microseconds longest) {
    keep_trying();
    // No look first: the wait is asked for right after a byte went, when
    // its answer has yet to come, and ppoll returns at once for whatever
    // has. A byte costs its send, this wait and the look after it.
    if (unread() != 0) return;
    if (link_ != Link::OPEN) {
        rest_for(HUNG_UP_REST);
        return;
    }
    const auto until = Clock::now() + longest;
    const std::uint32_t breaks = break_signals_received();
    for (;;) {
        const auto left = left_until(until);
        if (left.count() <= 0) return;
        const short events = static_cast<short>((looks_held() ? 0 : POLLIN) | (unsent() != 0 ? POLLOUT : 0));
        pollfd ready{fd_, events, 0};
        const timespec timeout = timespec_of(left);
        // Nothing to wait on but the time (a full queue both ways), or the
        // time has passed, or a signal came.
        if (ppoll(&ready, 1, &timeout, nullptr) <= 0) return;
        look();
        // Only commands came (a modem state): the wait goes on, but one
        // look at a time, each looking at the break signals.
        if (unread() != 0 || link_ != Link::OPEN || break_signals_received() != breaks) return;
    }
}

void Rfc2217Channel::rest(std::chrono::microseconds span) {
    rest_for(span);
}

std::optional<int> Rfc2217Channel::modem_lines() {
    keep_trying();
    look();
    if (link_ == Link::LOST) return std::nullopt;
    // Not reached yet, or broken off: the lines read inactive.
    if (link_ != Link::OPEN) return 0;
    int lines = 0;
    const std::uint8_t modem = client_.state().modem.value_or(0);
    if ((modem & Client::MODEM_CTS) != 0) lines |= TIOCM_CTS;
    if ((modem & Client::MODEM_DSR) != 0) lines |= TIOCM_DSR;
    if ((modem & Client::MODEM_RI) != 0) lines |= TIOCM_RNG;
    if ((modem & Client::MODEM_DCD) != 0) lines |= TIOCM_CAR;
    if (dtr_.value_or(false)) lines |= TIOCM_DTR;
    if (rts_.value_or(false)) lines |= TIOCM_RTS;
    return lines;
}

void Rfc2217Channel::change_modem_lines(int raise, int drop) {
    if (link_ == Link::LOST || link_ == Link::BROKEN_OFF) return;
    // While the server is not reached the wish is kept, and told it once
    // it is.
    const bool sends = link_ == Link::OPEN;
    const auto drive = [this, sends](std::optional<bool>& line, bool on, std::uint8_t on_value,
                                     std::uint8_t off_value) {
        if (line == on) return;
        line = on;
        if (sends) client_.send_setting(Client::SET_CONTROL, on ? on_value : off_value);
    };
    if (((raise | drop) & TIOCM_DTR) != 0) {
        drive(dtr_, (raise & TIOCM_DTR) != 0, Client::CONTROL_DTR_ON, Client::CONTROL_DTR_OFF);
    }
    if (((raise | drop) & TIOCM_RTS) != 0) {
        drive(rts_, (raise & TIOCM_RTS) != 0, Client::CONTROL_RTS_ON, Client::CONTROL_RTS_OFF);
    }
    if (sends) take_output();
}

termios Rfc2217Channel::line_settings() {
    // These are the settings last asked for; after the negotiation they are not checked against
    // the server's answers.
    return applied_;
}

void Rfc2217Channel::apply_line_settings(const termios& settings) {
    // Sent, not waited on: the answers are read with the data.
    if (link_ == Link::LOST || link_ == Link::BROKEN_OFF) return;
    if (link_ == Link::WAITING) {
        applied_ = settings;
        return;
    }
    const std::uint32_t baud = baud_of(cfgetospeed(&settings));
    if (baud != 0 && baud != baud_of(cfgetospeed(&applied_))) client_.send_baud(baud);
    if (data_size_of(settings) != data_size_of(applied_)) {
        client_.send_setting(Client::SET_DATASIZE, data_size_of(settings));
    }
    if (parity_of(settings) != parity_of(applied_)) client_.send_setting(Client::SET_PARITY, parity_of(settings));
    if (stop_size_of(settings) != stop_size_of(applied_)) {
        client_.send_setting(Client::SET_STOPSIZE, stop_size_of(settings));
    }
    applied_ = settings;
    take_output();
}

}  // namespace talverin
