#pragma once
// Where the device listens for its one connection: "unix:PATH",
// "tcp:PORT" (on 127.0.0.1), "tcp:ADDRESS:PORT" or "tcp:[ADDRESS]:PORT"
// with a numeric IPv4 or IPv6 address, or "rfc2217:" with the same forms
// for a TCP port that speaks Telnet with the COM-PORT option, or
// "nullmodem:" with them for one that speaks DOSBox's serial nullmodem
// line. Port 0 takes any free port.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace talverin {

struct ListenAddress {
    enum class Kind : std::uint8_t { UNIX, TCP, RFC2217, NULLMODEM };
    Kind kind = Kind::UNIX;
    std::string path;  // UNIX
    std::string host;  // TCP, RFC2217 and NULLMODEM, numeric, without brackets
    bool ipv6 = false;
    std::uint16_t port = 0;

    // As it is written on the command line: "unix:/run/dev.sock",
    // "tcp:127.0.0.1:5555", "tcp:[::1]:5555".
    std::string text() const;
    // Reachable from this machine only.
    bool loopback() const;
};

// The longest socket path: what sockaddr_un holds, less the suffix of the
// temporary name it is made under.
inline constexpr std::size_t MAX_SOCKET_PATH = 102;

// None, after setting `why`, when `text` is no such address.
std::optional<ListenAddress> parse_listen_address(const std::string& text, std::string& why);

}  // namespace talverin
