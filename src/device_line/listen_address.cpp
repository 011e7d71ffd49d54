#include "device_line/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace talverin {
namespace {

// The TCP kinds by the scheme that names them.
struct Scheme {
    const char* text;
    ListenAddress::Kind kind;
};
constexpr Scheme TCP_SCHEMES[] = {{"tcp:", ListenAddress::Kind::TCP},
                                  {"rfc2217:", ListenAddress::Kind::RFC2217},
                                  {"nullmodem:", ListenAddress::Kind::NULLMODEM}};

// Digits alone and at most five of them, so std::stoul can neither throw nor overflow; 65535
// passes, 65536 gives none.
std::optional<std::uint16_t> port_of(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string ListenAddress::text() const {
    if (kind == Kind::UNIX) return "unix:" + path;
    std::string scheme;
    for (const Scheme& each : TCP_SCHEMES) {
        if (each.kind == kind) scheme = each.text;
    }
    return scheme + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ListenAddress::loopback() const {
    if (kind == Kind::UNIX) return true;
    if (!ipv6) {
        in_addr address{};
        inet_pton(AF_INET, host.c_str(), &address);
        return (ntohl(address.s_addr) >> 24) == 127;
    }
    in6_addr address{};
    inet_pton(AF_INET6, host.c_str(), &address);
    if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
    return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
}

std::optional<ListenAddress> parse_listen_address(const std::string& text, std::string& why) {
    ListenAddress address;
    if (text.rfind("unix:", 0) == 0) {
        address.path = text.substr(5);
        if (address.path.empty()) {
            why = "unix: needs a path";
            return std::nullopt;
        }
        if (address.path.size() > MAX_SOCKET_PATH) {
            why = "a socket path has at most " + std::to_string(MAX_SOCKET_PATH) + " bytes";
            return std::nullopt;
        }
        if (address.path.find('\0') != std::string::npos) {
            why = "a socket path holds no NUL";
            return std::nullopt;
        }
        return address;
    }
    const Scheme* named = nullptr;
    for (const Scheme& each : TCP_SCHEMES) {
        if (text.rfind(each.text, 0) == 0) named = &each;
    }
    if (named == nullptr) {
        why = "not unix:PATH, tcp:[ADDRESS:]PORT, rfc2217:[ADDRESS:]PORT or nullmodem:[ADDRESS:]PORT: " + text;
        return std::nullopt;
    }
    address.kind = named->kind;
    const std::string scheme = named->text;
    const std::string rest = text.substr(scheme.size());
    std::string port_text = rest;
    address.host = "127.0.0.1";
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find("]:");
        if (close == std::string::npos) {
            why = "not " + scheme + "[ADDRESS]:PORT: " + text;
            return std::nullopt;
        }
        address.host = rest.substr(1, close - 1);
        address.ipv6 = true;
        port_text = rest.substr(close + 2);
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        address.host = rest.substr(0, colon);
        port_text = rest.substr(colon + 1);
    }
    const auto port = port_of(port_text);
    if (!port) {
        why = "not a port number: " + port_text;
        return std::nullopt;
    }
    address.port = *port;
    unsigned char parsed[sizeof(in6_addr)];
    if (inet_pton(address.ipv6 ? AF_INET6 : AF_INET, address.host.c_str(), parsed) != 1) {
        why = std::string("not a numeric ") + (address.ipv6 ? "IPv6" : "IPv4") + " address: " + address.host;
        return std::nullopt;
    }
    return address;
}

}  // namespace talverin
