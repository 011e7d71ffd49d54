#pragma once
// A port slot that names a serial server, "rfc2217://HOST:PORT": read as
// the user wrote it, and the server's addresses found.

#include <sys/socket.h>

#include <string>
#include <vector>

namespace talverin {

// "rfc2217://HOST:PORT": HOST a name, an IPv4 address or a bracketed IPv6
// one (with a scope that names an interface, or its number). False, with
// `error` set, for anything else.
bool is_remote_port(const std::string& path);
bool parse_remote_port(const std::string& path, std::string& host, std::string& port, std::string& error);

// One of the server's addresses, as the name was found.
struct ServerAddress {
    sockaddr_storage address;
    socklen_t length;
    int family;
    int type;
    int protocol;
};

// The server's addresses; none, with `reason` set, when the name cannot be
// found (or names an interface that is not there).
std::vector<ServerAddress> server_addresses(const std::string& host, const std::string& port, std::string& reason);

}  // namespace talverin
