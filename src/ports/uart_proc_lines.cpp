/*
 * Picks one port's line out of the text of a serial driver's proc file, and builds that file's
 * path. The header is checked first, then each line is split at blanks until the wanted index
 * turns up. Callers must keep three answers apart: no result, a result without modem bits (not
 * shown), and modem bits of 0 (shown, with every line off).
 */
#include "ports/uart_proc_lines.h"

#include <sys/ioctl.h>

#include <iterator>
#include <sstream>
#include <vector>

namespace talverin::ports {
namespace {

constexpr std::string_view HEADER = "serinfo:1.0";

struct LineName {
    std::string_view name;
    int bit;
};

constexpr LineName LINE_NAMES[] = {{"RTS", TIOCM_RTS}, {"CTS", TIOCM_CTS}, {"DTR", TIOCM_DTR},
                                   {"DSR", TIOCM_DSR}, {"CD", TIOCM_CAR},  {"RI", TIOCM_RNG}};

std::optional<int> bit_of(std::string_view name) {
    for (const LineName& each : LINE_NAMES) {
        if (each.name == name) return each.bit;
    }
    return std::nullopt;
}

// "RTS|CTS|DTR": none when a part is no line's name.
std::optional<int> lines_of(std::string_view field) {
    // An empty field gives 0. An empty part before a bar, as in "RTS||CTS", matches no name and
    // makes the whole field none.
    int bits = 0;
    while (!field.empty()) {
        const std::size_t bar = field.find('|');
        const auto bit = bit_of(field.substr(0, bar));
        if (!bit) return std::nullopt;
        bits |= *bit;
        field = bar == std::string_view::npos ? std::string_view{} : field.substr(bar + 1);
    }
    return bits;
}

std::optional<unsigned> index_of(std::string_view field) {
    if (field.size() < 2 || field.back() != ':') return std::nullopt;
    unsigned value = 0;
    for (const char c : field.substr(0, field.size() - 1)) {
        // The limit is tested before the multiplication, so value never passes 100000 * 10 + 9 and
        // cannot overflow.
        if (c < '0' || c > '9' || value > 100'000) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<UartLine> uart_line_of(std::string_view text, unsigned index) {
    std::istringstream lines{std::string(text)};
    std::string line;
    if (!std::getline(lines, line) || !line.starts_with(HEADER)) return std::nullopt;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        const std::vector<std::string> fields{std::istream_iterator<std::string>(words),
                                              std::istream_iterator<std::string>()};
        // An index that does not parse is none, which equals no number, so such a line is passed
        // over.
        if (fields.size() < 2 || index_of(fields[0]) != index || !fields[1].starts_with("uart:")) continue;
        UartLine found;
        found.hardware = fields[1] != "uart:unknown";
        bool counted = false;
        for (const std::string& field : fields) counted = counted || field.starts_with("tx:");
        // Without the counts the modem lines were not shown either: modem stays none, which must
        // not be read as all lines off.
        if (!found.hardware || !counted) return found;
        // After the counts, the lines that are on, if any are.
        const std::string& last = fields.back();
        // A last field with a colon, such as "rx:0", is still a count, so no line is on. A field
        // like "RTS|DTR" is decoded, and an unknown name in it leaves modem none.
        found.modem = last.find(':') == std::string::npos ? lines_of(last) : std::optional<int>(0);
        return found;
    }
    return std::nullopt;
}

// The name becomes one component of the path, so a slash or any other character outside the plain
// set gives an empty path.
std::string uart_proc_path(const std::string& proc_root, const std::string& driver) {
    if (driver.empty() || driver == "." || driver == "..") return {};
    for (const char c : driver) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!plain) return {};
    }
    return proc_root + "/tty/driver/" + driver;
}

}  // namespace talverin::ports
