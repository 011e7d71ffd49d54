/*
 * Looks up one port in the parport sysctl tree, going from the tree to the port to its devices.
 * The answer starts as NOT_SHOWN and becomes SHOWN only once a usable "active" name has been read,
 * so a partly readable tree does not pass for a free port.
 */
#include "ports/parport_users.h"

#include <algorithm>
#include <filesystem>

#include "ports/text_file.h"

namespace talverin::ports {
namespace {

constexpr std::size_t LONGEST_NAME = 256;

// The text may end in a newline: "lp\n" becomes "lp", which can then be compared with a driver's
// name.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Shown on a terminal: printable characters only.
bool is_plain_name(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        // A space is refused along with the control characters. The cast keeps bytes from 0x80 up
        // from counting as negative, and so as refused, where char is signed.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

ParportUsers parport_users(const std::string& proc_root, unsigned port_number) {
    ParportUsers users;
    const std::filesystem::path tree = std::filesystem::path(proc_root) / "sys/dev/parport";
    std::error_code error;
    if (!std::filesystem::is_directory(tree, error)) return users;
    const std::filesystem::path port = tree / ("parport" + std::to_string(port_number));
    if (!std::filesystem::is_directory(port, error)) {
        users.known = ParportUsers::Known::NO_SUCH_PORT;
        return users;
    }
    const std::filesystem::path devices = port / "devices";
    std::optional<std::string> active = read_text_file((devices / "active").string(), LONGEST_NAME);
    // Without it nothing says the port is free.
    if (!active || !is_plain_name(trimmed(*active))) return users;
    users.known = ParportUsers::Known::SHOWN;
    users.active = trimmed(*active);
    for (auto entry = std::filesystem::directory_iterator(devices, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // A name unfit to show is kept as "?" and not dropped, so in_use() still sees that a
        // driver is there.
        if (name != "active") users.registered.push_back(is_plain_name(name) ? name : "?");
    }
    std::sort(users.registered.begin(), users.registered.end());
    return users;
}

}  // namespace talverin::ports
