/*
 * Parses the kernel's list of tty drivers and finds the driver that owns a device number.
 * read_tty_drivers keeps an unreadable list (none) apart from one without usable lines (an empty
 * vector), a difference survey_serial depends on.
 */
#include "ports/tty_drivers.h"

#include <sys/sysmacros.h>

#include <iterator>
#include <sstream>

#include "platform/hosted/tty_sysfs.h"
#include "ports/text_file.h"

namespace talverin::ports {
namespace {

// Longer than the kernel's list could be on any machine.
constexpr std::size_t LONGEST_LIST = 1 << 20;
constexpr std::size_t FIELDS_AFTER_NAME = 4;

// Gives none for a line with too few fields, a number that does not parse or a range that runs
// backwards; parse_tty_drivers skips such lines and keeps the rest.
std::optional<TtyDriver> parse_line(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    if (fields.size() <= FIELDS_AFTER_NAME) return std::nullopt;
    TtyDriver driver;
    // Counted from the end because a name may hold spaces. "serial /dev/ttyS 4 64-95 serial" has
    // five fields, so the name is field 0 alone; a sixth would make it two words.
    const std::size_t first_after_name = fields.size() - FIELDS_AFTER_NAME;
    for (std::size_t i = 0; i < first_after_name; ++i) driver.name += (i == 0 ? "" : " ") + fields[i];
    driver.node = fields[first_after_name];
    const auto major_number = sysfs_decimal(fields[first_after_name + 1]);
    const std::string& range = fields[first_after_name + 2];
    driver.type = fields[first_after_name + 3];
    const std::size_t dash = range.find('-');
    // "64-95" gives 64 and 95. Without a dash the whole field is taken, so "1" stands for the
    // range from 1 to 1.
    const auto first = sysfs_decimal(std::string_view(range).substr(0, dash));
    const auto last = dash == std::string::npos ? first : sysfs_decimal(std::string_view(range).substr(dash + 1));
    if (!major_number || !first || !last || *last < *first) return std::nullopt;
    driver.major = *major_number;
    driver.first_minor = *first;
    driver.last_minor = *last;
    return driver;
}

}  // namespace

// Prefixes are compared where the kernel adds a subtype after a colon, as in "pty:slave".
bool TtyDriver::may_have_modem_lines() const {
    return !(type.starts_with("pty") || type == "console" || type.starts_with("system"));
}

std::vector<TtyDriver> parse_tty_drivers(std::string_view text) {
    std::vector<TtyDriver> drivers;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (auto driver = parse_line(line)) drivers.push_back(std::move(*driver));
    }
    return drivers;
}

std::optional<std::vector<TtyDriver>> read_tty_drivers(const std::string& proc_root) {
    const std::optional<std::string> text = read_text_file(proc_root + "/tty/drivers", LONGEST_LIST);
    if (!text) return std::nullopt;
    return parse_tty_drivers(*text);
}

// Both ends of the range belong to the driver: 64-95 includes minor 95 but not 96. The pointer
// leads into `drivers` and is valid only while that vector lives unchanged.
const TtyDriver* tty_driver_of(const std::vector<TtyDriver>& drivers, dev_t device) {
    for (const TtyDriver& driver : drivers) {
        if (driver.major == major(device) && minor(device) >= driver.first_minor &&
            minor(device) <= driver.last_minor) {
            return &driver;
        }
    }
    return nullptr;
}

}  // namespace talverin::ports
