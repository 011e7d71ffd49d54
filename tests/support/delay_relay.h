#pragma once
// A TCP relay on loopback that stands for a distant network: it takes one
// client, connects it to a server's port, and holds every chunk it reads
// for a fixed time before passing it on. The two directions are held
// apart (a chunk waiting one way never holds the other back), order is
// kept, and an end that closes is closed on the other side once what it
// sent before has been passed on. A relay whose far side has been stopped
// goes on taking its client's bytes, as a network's buffers do.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace talverin::testing {

class DelayRelay {
public:
    using Clock = std::chrono::steady_clock;

    DelayRelay(std::uint16_t server_port, std::chrono::microseconds delay) : server_port_(server_port), delay_(delay) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        // The kernel picks the port: tests running side by side never meet.
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~DelayRelay() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    // Bytes passed on so far, each way.
    std::size_t to_server() const { return ways_[TO_SERVER].passed.load(); }
    std::size_t to_client() const { return ways_[TO_CLIENT].passed.load(); }
    // The client has closed its end (or it broke).
    bool client_closed() const { return ways_[TO_SERVER].source_ended.load(); }
    // Both directions are over and both connections closed.
    bool over() const { return over_.load(); }
    bool wait_until_over(std::chrono::milliseconds longest) const {
        const auto deadline = Clock::now() + longest;
        while (!over_) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    static constexpr std::size_t TO_SERVER = 0, TO_CLIENT = 1;
    // How often a relay with nothing due looks whether it is to stop.
    static constexpr std::chrono::milliseconds STOP_CHECK{10};

    struct Chunk {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
    };
    struct Way {
        int from = -1;
        int to = -1;
        std::deque<Chunk> held;
        std::atomic<bool> source_ended{false};
        bool blocked = false;  // the receiving side's buffer is full
        bool shut = false;     // its end has been passed on
        std::atomic<std::size_t> passed{0};
    };

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    static void no_delay(int fd) {
        // Every chunk goes out as it is due: none may wait to be gathered.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    int accept_client() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(STOP_CHECK.count())) == 1) {
                return accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            }
        }
        return -1;
    }

    int connect_server() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(server_port_);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Passes on what is due; false when the receiving side is broken.
    static bool pass_due(Way& way, Clock::time_point now) {
        way.blocked = false;
        while (!way.held.empty() && way.held.front().due <= now) {
            Chunk& chunk = way.held.front();
            const ssize_t sent = send(way.to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent,
                                      MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                way.blocked = true;
                return true;
            }
            if (sent <= 0) return false;
            chunk.sent += static_cast<std::size_t>(sent);
            way.passed += static_cast<std::size_t>(sent);
            if (chunk.sent == chunk.bytes.size()) way.held.pop_front();
        }
        if (way.source_ended && way.held.empty() && !way.shut) {
            shutdown(way.to, SHUT_WR);
            way.shut = true;
        }
        return true;
    }

    void take(Way& way, Clock::time_point now) {
        std::array<std::uint8_t, 65536> chunk{};
        const ssize_t got = recv(way.from, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0) {
            way.held.push_back(Chunk{now + delay_, std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + got)});
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            way.source_ended = true;
        }
    }

    void relay(int client, int server) {
        ways_[TO_SERVER].from = client;
        ways_[TO_SERVER].to = server;
        ways_[TO_CLIENT].from = server;
        ways_[TO_CLIENT].to = client;
        while (!stop_) {
            const Clock::time_point now = Clock::now();
            for (std::size_t side : {TO_SERVER, TO_CLIENT}) {
                Way& way = ways_[side];
                if (way.shut || pass_due(way, now)) continue;
                // Its receiver is gone for good: what it was still to get is
                // lost, nothing more comes from it, and what it sent before
                // still reaches the other side, which is then closed.
                way.held.clear();
                way.shut = true;
                ways_[1 - side].source_ended = true;
            }
            if (ways_[TO_SERVER].shut && ways_[TO_CLIENT].shut) return;
            Clock::time_point wake = now + STOP_CHECK;
            std::array<pollfd, 4> watched{};
            nfds_t count = 0;
            for (Way& way : ways_) {
                if (!way.source_ended) watched[count++] = {way.from, POLLIN, 0};
                if (way.blocked) watched[count++] = {way.to, POLLOUT, 0};
                if (!way.blocked && !way.held.empty() && way.held.front().due < wake) wake = way.held.front().due;
            }
            const long long left =
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
            const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
            if (ppoll(watched.data(), count, &timeout, nullptr) <= 0) continue;
            const Clock::time_point arrived = Clock::now();
            for (Way& way : ways_) {
                if (way.source_ended) continue;
                for (nfds_t i = 0; i < count; ++i) {
                    if (watched[i].fd == way.from && (watched[i].events & POLLIN) != 0 && watched[i].revents != 0) {
                        take(way, arrived);
                        break;
                    }
                }
            }
        }
    }

    void run() {
        // A hold ends when it is due, not up to the default 50 us later.
        prctl(PR_SET_TIMERSLACK, 1UL);
        const int client = accept_client();
        if (client < 0) {
            over_ = true;
            return;
        }
        no_delay(client);
        const int server = connect_server();
        if (server >= 0) {
            no_delay(server);
            relay(client, server);
            close(server);
        }
        for (Way& way : ways_) way.source_ended = true;
        close(client);
        over_ = true;
    }

    const std::uint16_t server_port_;
    const std::chrono::microseconds delay_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::array<Way, 2> ways_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> over_{false};
    std::thread thread_;
};

}  // namespace talverin::testing
