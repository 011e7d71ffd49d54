// A network between talverin and a serial server, for bench/rfc2217_figures.sh.
//
//   delay_relay SERVER-PORT MS
//       takes one client on a loopback port of the kernel's choosing, which
//       it prints, connects it to SERVER-PORT on loopback, holds every chunk
//       MS milliseconds each way, and ends once both sides have closed.
//   delay_relay --round-trip MS COUNT
//       the floor on that network for a peer that waits for an answer to
//       each byte: COUNT one-byte exchanges with an echo through such a
//       relay, one at a time; prints the mean round trip in microseconds.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "support/delay_relay.h"

namespace {

using talverin::testing::DelayRelay;

std::optional<double> milliseconds_of(const char* text) {
    char* end = nullptr;
    const double ms = std::strtod(text, &end);
    if (*end != '\0' || !(ms >= 0 && ms <= 10'000)) return std::nullopt;
    return ms;
}

std::chrono::microseconds held(double ms) { return std::chrono::microseconds(static_cast<long long>(ms * 1000)); }

int loopback_socket(std::uint16_t port, bool listening) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    if (listening) {
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(fd, 1);
    } else if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int round_trip(double ms, long count) {
    const int listener = loopback_socket(0, true);
    std::thread echo([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char byte = 0;
        while (recv(fd, &byte, 1, 0) == 1 && send(fd, &byte, 1, MSG_NOSIGNAL) == 1) {
        }
        close(fd);
    });
    long done = 0;
    double seconds = 0;
    {
        DelayRelay relay(port_of(listener), held(ms));
        const int fd = loopback_socket(relay.port(), false);
        if (fd >= 0) {
            const auto began = std::chrono::steady_clock::now();
            char byte = 'x';
            for (; done < count; ++done) {
                if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || recv(fd, &byte, 1, 0) != 1) break;
            }
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            close(fd);
        }
        relay.wait_until_over(std::chrono::seconds(10));
    }
    echo.join();
    close(listener);
    if (done != count) {
        std::fprintf(stderr, "delay_relay: the echo broke off after %ld exchanges\n", done);
        return 1;
    }
    std::printf("%.1f\n", seconds / static_cast<double>(count) * 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--round-trip") == 0) {
        const auto ms = milliseconds_of(argv[2]);
        char* end = nullptr;
        const long count = std::strtol(argv[3], &end, 10);
        if (!ms || *end != '\0' || count < 1) {
            std::fprintf(stderr, "delay_relay: --round-trip 0..10000 ms and a count of at least 1\n");
            return 2;
        }
        return round_trip(*ms, count);
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: delay_relay SERVER-PORT MS | delay_relay --round-trip MS COUNT\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long server_port = std::strtoul(argv[1], &end, 10);
    if (*end != '\0' || server_port == 0 || server_port > 65535) {
        std::fprintf(stderr, "delay_relay: %s is not a port\n", argv[1]);
        return 2;
    }
    const auto ms = milliseconds_of(argv[2]);
    if (!ms) {
        std::fprintf(stderr, "delay_relay: %s is not 0..10000 ms\n", argv[2]);
        return 2;
    }
    DelayRelay relay(static_cast<std::uint16_t>(server_port), held(*ms));
    std::printf("listening on %u\n", static_cast<unsigned>(relay.port()));
    std::fflush(stdout);
    while (!relay.wait_until_over(std::chrono::seconds(3600))) {
    }
    return 0;
}
