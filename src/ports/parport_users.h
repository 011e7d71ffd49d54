#pragma once
// Which drivers use a parallel port, as the parport layer's sysctl tree
// shows them: /proc/sys/dev/parport/parportN/devices/ holds a directory
// for the first driver registered on the port (lp, ppdev0 for a program
// through /dev/parport0, ...) and "active", naming the one that has the
// port claimed this moment, or "none".

#include <optional>
#include <string>
#include <vector>

namespace talverin::ports {

struct ParportUsers {
    enum class Known : unsigned char {
        NOT_SHOWN,     // the kernel shows no parport sysctl tree here
        NO_SUCH_PORT,  // it does, without this port
        SHOWN,
    };
    Known known = Known::NOT_SHOWN;
    std::vector<std::string> registered;  // sorted
    std::string active;                   // "none" when nobody has it claimed

    // Some driver uses the port: claiming it would take it from that one,
    // or wait for it.
    bool in_use() const { return !registered.empty() || (!active.empty() && active != "none"); }
};

// `port_number` is that of /dev/parportN: the port parportN.
ParportUsers parport_users(const std::string& proc_root, unsigned port_number);

}  // namespace talverin::ports
