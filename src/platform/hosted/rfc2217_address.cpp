#include "platform/hosted/rfc2217_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace talverin {
namespace {

constexpr const char* SCHEME = "rfc2217://";

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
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
        // Only an address goes in brackets; a name would be looked up.
        in6_addr address{};
        const std::string literal = host.substr(0, host.find('%'));
        if (inet_pton(AF_INET6, literal.c_str(), &address) != 1) {
            error = "[" + host + "] is not an IPv6 address";
            return false;
        }
        if (host.find('%') != std::string::npos && host.find('%') + 1 == host.size()) {
            error = "[" + host + "] has an empty scope";
            return false;
        }
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        host = rest.substr(0, colon);
        if (host.find_first_of(":/[]@% ") != std::string::npos) return false;
    }
    port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !all_digits(port)) return false;
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) {
        error = "port " + port + " is not 1..65535";
        return false;
    }
    error.clear();
    return true;
}

std::vector<ServerAddress> server_addresses(const std::string& host, const std::string& port, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const bool literal = host.find(':') != std::string::npos;
    if (literal) {
        hints.ai_flags = AI_NUMERICHOST;
        const std::size_t percent = host.find('%');
        if (percent != std::string::npos) {
            const std::string scope = host.substr(percent + 1);
            if (!all_digits(scope) && if_nametoindex(scope.c_str()) == 0) {
                reason = "no network interface " + scope + " for " + host;
                return {};
            }
        }
    }
    addrinfo* found = nullptr;
    const int looked = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (looked != 0) {
        reason = std::string("cannot find ") + host + ": " + gai_strerror(looked);
        return {};
    }
    std::vector<ServerAddress> addresses;
    for (addrinfo* each = found; each != nullptr; each = each->ai_next) {
        if (each->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ServerAddress address{};
        std::memcpy(&address.address, each->ai_addr, each->ai_addrlen);
        address.length = each->ai_addrlen;
        address.family = each->ai_family;
        address.type = each->ai_socktype;
        address.protocol = each->ai_protocol;
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    if (addresses.empty()) reason = "cannot find " + host + ": no address to connect to";
    return addresses;
}

}  // namespace talverin
