#include "platform/hosted/rfc2217_channel.h"
#include "platform/hosted/idle_reads.h"
#include "platform/hosted/rfc2217_put_back_bytes.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace talverin {
namespace {

using Client = ComPortClient;
constexpr const char* SCHEME = "rfc2217://";
constexpr std::uint32_t LINE_BAUD = 38400;
constexpr std::uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4, PARITY_SPACE = 5;
constexpr std::uint8_t STOP_ONE = 1, STOP_TWO = 2;
// Each line with its change bit: servers that AND the state with the mask
// need the lines, and ser2net tells of a change only when its change bit is
// in the mask.
constexpr std::uint8_t WATCHED_LINES = Client::MODEM_CTS | Client::MODEM_DSR | Client::MODEM_DCD |
                                       Client::MODEM_DELTA_CTS | Client::MODEM_DELTA_DSR | Client::MODEM_DELTA_DCD;

constexpr std::array<std::pair<speed_t, std::uint32_t>, 10> SPEEDS{{{B300, 300},
                                                                     {B600, 600},
                                                                     {B1200, 1200},
                                                                     {B2400, 2400},
                                                                     {B4800, 4800},
                                                                     {B9600, 9600},
                                                                     {B19200, 19200},
                                                                     {B38400, 38400},
                                                                     {B57600, 57600},
                                                                     {B115200, 115200}}};

std::uint32_t baud_of(speed_t speed) {
    for (const auto& [each, baud] : SPEEDS) {
        if (each == speed) return baud;
    }
    return 0;
}

speed_t speed_of(std::uint32_t baud) {
    for (const auto& [each, rate] : SPEEDS) {
        if (rate == baud) return each;
    }
    return B38400;
}

std::uint8_t data_size_of(const termios& settings) {
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

std::uint8_t parity_of(const termios& settings) {
    if ((settings.c_cflag & PARENB) == 0) return PARITY_NONE;
    const bool odd = (settings.c_cflag & PARODD) != 0;
    if ((settings.c_cflag & CMSPAR) != 0) return odd ? PARITY_MARK : PARITY_SPACE;
    return odd ? PARITY_ODD : PARITY_EVEN;
}

std::uint8_t stop_size_of(const termios& settings) {
    return (settings.c_cflag & CSTOPB) != 0 ? STOP_TWO : STOP_ONE;
}

termios line_of(std::uint32_t baud) {
    termios settings{};
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetospeed(&settings, speed_of(baud));
    cfsetispeed(&settings, speed_of(baud));
    return settings;
}

timespec timespec_of(std::chrono::microseconds span) {
    if (span.count() < 0) span = std::chrono::microseconds{0};
    return {static_cast<time_t>(span.count() / 1'000'000), static_cast<long>(span.count() % 1'000'000) * 1000};
}

// Connects within ANSWER_TIME; -1 with `reason` set when no address would.
int connect_to(const std::string& host, const std::string& port, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (looked != 0) {
        reason = std::string("cannot find ") + host + ": " + gai_strerror(looked);
        return -1;
    }
    reason = "cannot connect";
    int fd = -1;
    for (addrinfo* each = found; each != nullptr && fd < 0; each = each->ai_next) {
        fd = socket(each->ai_family, each->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, each->ai_protocol);
        if (fd < 0) continue;
        int error = 0;
        if (connect(fd, each->ai_addr, each->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd ready{fd, POLLOUT, 0};
                const auto wait = static_cast<int>(Rfc2217Channel::ANSWER_TIME.count());
                if (poll(&ready, 1, wait) == 1) {
                    socklen_t length = sizeof error;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                } else {
                    error = ETIMEDOUT;
                }
            }
        }
        if (error != 0) {
            reason = std::string("cannot connect: ") + std::strerror(error);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        // Every byte waits for its answer: none may wait to be batched.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

}  // namespace

bool is_remote_port(const std::string& path) {
    return path.rfind(SCHEME, 0) == 0;
}

bool parse_remote_port(const std::string& path, std::string& host, std::string& port, std::string& error) {
    error = "not rfc2217://HOST:PORT";
    if (!is_remote_port(path)) return false;
    const std::string rest = path.substr(std::strlen(SCHEME));
    std::size_t colon;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close_bracket = rest.find(']');
        if (close_bracket == std::string::npos || close_bracket == 1) return false;
        host = rest.substr(1, close_bracket - 1);
        colon = close_bracket + 1;
        if (colon >= rest.size() || rest[colon] != ':') return false;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        host = rest.substr(0, colon);
        if (host.find_first_of(":/[]@ ") != std::string::npos) return false;
    }
    port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) {
        error = "port " + port + " is not 1..65535";
        return false;
    }
    error.clear();
    return true;
}

Rfc2217Channel::Opening Rfc2217Channel::open(const std::string& path) {
    Opening opening;
    std::string host;
    std::string port;
    if (!parse_remote_port(path, host, port, opening.reason)) return opening;
    const int fd = connect_to(host, port, opening.reason);
    std::unique_ptr<Rfc2217Channel> channel(new Rfc2217Channel(fd));
    if (fd < 0) {
        channel->lost_ = true;
        channel->applied_ = line_of(LINE_BAUD);
        opening.unreachable = true;
        opening.channel = std::move(channel);
        return opening;
    }
    if (auto refusal = channel->negotiate()) {
        opening.reason = std::move(*refusal);
        return opening;
    }
    opening.reason.clear();
    channel->put_back_on_signal_ = PortPutBack::remote(fd, rfc2217_put_back_bytes(channel->found_));
    opening.channel = std::move(channel);
    return opening;
}

template <class Done>
bool Rfc2217Channel::await(Done done) {
    const auto until = std::chrono::steady_clock::now() + ANSWER_TIME;
    for (;;) {
        pump();
        if (done()) return true;
        if (lost_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd input{fd_, POLLIN, 0};
        if (poll(&input, 1, static_cast<int>(left.count())) < 0 && errno == EINTR) return false;
    }
}

std::optional<std::string> Rfc2217Channel::negotiate() {
    const auto broken = [this]() -> std::optional<std::string> {
        if (const auto violation = client_.violation()) return std::string("the server broke the protocol: ") + *violation;
        return std::string(lost_ ? "the server closed the connection" : "the server did not answer in time");
    };
    if (!flush() || !await([this] { return client_.com_port() != Client::Answer::PENDING; })) return broken();
    if (client_.com_port() == Client::Answer::REFUSED) {
        return std::string("the server will not do COM-PORT-OPTION (RFC 2217): not a serial server, or one "
                           "without modem lines");
    }
    // As found, to be put back at the end.
    client_.send_baud(0);
    client_.send_setting(Client::SET_DATASIZE, 0);
    client_.send_setting(Client::SET_PARITY, 0);
    client_.send_setting(Client::SET_STOPSIZE, 0);
    client_.send_setting(Client::SET_CONTROL, Client::CONTROL_ASK_FLOW);
    client_.send_setting(Client::SET_CONTROL, Client::CONTROL_ASK_DTR);
    client_.send_setting(Client::SET_CONTROL, Client::CONTROL_ASK_RTS);
    const auto all_found = [this] {
        const auto& state = client_.state();
        return state.baud && state.data_size && state.parity && state.stop_size && state.flow && state.dtr &&
               state.rts;
    };
    // A server may leave some unanswered: those are not put back.
    if (!flush()) return broken();
    await(all_found);
    if (lost_ || client_.violation()) return broken();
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
    const auto all_set = [this] {
        const auto& state = client_.state();
        return state.baud && state.data_size && state.parity && state.stop_size && state.flow && state.modem;
    };
    if (!flush()) return broken();
    if (!await(all_set)) {
        if (lost_ || client_.violation()) return broken();
        const auto& state = client_.state();
        if (!state.baud || !state.data_size || !state.parity || !state.stop_size || !state.flow) {
            return std::string("the server did not acknowledge the line settings");
        }
        // No modem state yet: the lines read inactive until it comes.
    }
    const auto& state = client_.state();
    if (*state.baud != LINE_BAUD) return "the server set " + std::to_string(*state.baud) + " baud, not 38400";
    if (*state.data_size != 8 || *state.parity != PARITY_NONE || *state.stop_size != STOP_ONE) {
        return std::string("the server would not set 8 data bits, no parity, 1 stop bit");
    }
    if (*state.flow != Client::CONTROL_NO_FLOW) return std::string("the server would not turn flow control off");
    applied_ = line_of(LINE_BAUD);
    return std::nullopt;
}

Rfc2217Channel::~Rfc2217Channel() {
    if (fd_ < 0) return;
    if (!lost_) put_back();
    // Shut for writing and read to the end, so what was put back arrives
    // rather than being cut off by a reset.
    shutdown(fd_, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::array<std::uint8_t, 256> sink{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd input{fd_, POLLIN, 0};
        if (poll(&input, 1, static_cast<int>(left.count())) <= 0) break;
        if (recv(fd_, sink.data(), sink.size(), 0) <= 0) break;
    }
    put_back_on_signal_.release();
    close(fd_);
}

void Rfc2217Channel::put_back() {
    if (found_.baud && *found_.baud != 0) client_.send_baud(*found_.baud);
    if (found_.data_size) client_.send_setting(Client::SET_DATASIZE, *found_.data_size);
    if (found_.parity) client_.send_setting(Client::SET_PARITY, *found_.parity);
    if (found_.stop_size) client_.send_setting(Client::SET_STOPSIZE, *found_.stop_size);
    if (found_.flow) client_.send_setting(Client::SET_CONTROL, *found_.flow);
    if (found_.dtr && dtr_ != found_.dtr) {
        client_.send_setting(Client::SET_CONTROL, *found_.dtr ? Client::CONTROL_DTR_ON : Client::CONTROL_DTR_OFF);
    }
    if (found_.rts && rts_ != found_.rts) {
        client_.send_setting(Client::SET_CONTROL, *found_.rts ? Client::CONTROL_RTS_ON : Client::CONTROL_RTS_OFF);
    }
    flush();
}

void Rfc2217Channel::pump() {
    if (lost_) return;
    std::array<std::uint8_t, 512> chunk{};
    for (;;) {
        const ssize_t got = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0) {
            client_.feed(chunk.data(), static_cast<std::size_t>(got));
            // A short read took all there was: the next call asks again.
            if (static_cast<std::size_t>(got) < chunk.size()) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        lost_ = true;  // the end, or a reset
        break;
    }
    auto& data = client_.data();
    if (!data.empty()) {
        if (received_head_ == received_.size()) {
            received_.clear();
            received_head_ = 0;
        }
        received_.insert(received_.end(), data.begin(), data.end());
        data.clear();
    }
    // A server that breaks the protocol cannot be trusted with the card.
    if (client_.violation()) lost_ = true;
    if (!lost_) flush();
}

bool Rfc2217Channel::flush() {
    auto& output = client_.output();
    if (output.empty()) return !lost_;
    const bool sent = send_all(output.data(), output.size());
    output.clear();
    return sent;
}

bool Rfc2217Channel::send_all(const std::uint8_t* bytes, std::size_t count) {
    if (lost_) return false;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t sent = send(fd_, bytes + done, count - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full: wait for room, but give way to a
            // signal (the break key), after which the run ends anyway.
            pollfd room{fd_, POLLOUT, 0};
            if (poll(&room, 1, 10) < 0) return true;
            continue;
        }
        lost_ = true;
        return false;
    }
    return true;
}

InputRead Rfc2217Channel::read_input(std::uint8_t* dest, std::size_t max_bytes) {
    if (max_bytes == 0) return {InputResult::NOTHING, 0};
    pump();
    const std::size_t waiting = received_.size() - received_head_;
    if (waiting == 0) return {lost_ ? InputResult::LOST : InputResult::NOTHING, 0};
    const std::size_t count = waiting < max_bytes ? waiting : max_bytes;
    std::memcpy(dest, received_.data() + received_head_, count);
    received_head_ += count;
    return {InputResult::GOT_BYTES, count};
}

bool Rfc2217Channel::write_byte(std::uint8_t byte) {
    // No look at what has come first: the credit wait before every byte
    // has just read it, and a lost connection shows in the send.
    if (lost_) return false;
    // One write: the byte, or IAC twice.
    const Client::EncodedByte encoded = Client::encode_data(byte);
    return send_all(encoded.bytes.data(), encoded.size);
}

bool Rfc2217Channel::output_drained() {
    if (lost_) return true;
    int queued = 0;
    // Bytes the socket has not sent yet; a socket that cannot say has none
    // we could wait for.
    return ioctl(fd_, SIOCOUTQNSD, &queued) != 0 || queued == 0;
}

void Rfc2217Channel::wait_for_input(std::chrono::microseconds longest) {
    pump();
    if (received_.size() != received_head_) return;
    if (lost_) {
        rest_for(HUNG_UP_REST);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + longest;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd input{fd_, POLLIN, 0};
        const timespec timeout = timespec_of(left);
        const int ready = ppoll(&input, 1, &timeout, nullptr);
        if (ready <= 0) return;  // the time has passed, or a signal came
        pump();
        // Only commands came (a modem state): the wait goes on.
        if (received_.size() != received_head_ || lost_) return;
    }
}

void Rfc2217Channel::rest(std::chrono::microseconds span) {
    rest_for(span);
}

std::optional<int> Rfc2217Channel::modem_lines() {
    pump();
    if (lost_) return std::nullopt;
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
    if (lost_) return;
    const auto drive = [this](std::optional<bool>& line, bool on, std::uint8_t on_value, std::uint8_t off_value) {
        if (line == on) return;
        line = on;
        client_.send_setting(Client::SET_CONTROL, on ? on_value : off_value);
    };
    if (((raise | drop) & TIOCM_DTR) != 0) {
        drive(dtr_, (raise & TIOCM_DTR) != 0, Client::CONTROL_DTR_ON, Client::CONTROL_DTR_OFF);
    }
    if (((raise | drop) & TIOCM_RTS) != 0) {
        drive(rts_, (raise & TIOCM_RTS) != 0, Client::CONTROL_RTS_ON, Client::CONTROL_RTS_OFF);
    }
    flush();
}

termios Rfc2217Channel::line_settings() {
    return applied_;
}

void Rfc2217Channel::apply_line_settings(const termios& settings) {
    // Sent, not waited on: the answers are read with the data.
    if (lost_) return;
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
    flush();
}

}  // namespace talverin
