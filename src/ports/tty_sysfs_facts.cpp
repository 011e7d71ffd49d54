/*
 * Gathers what sysfs tells of one tty device number, each early step resting on the one before:
 * the dev/char directory, the number's entry in it, the tty's name, then its driver and
 * attributes. A failure in the first three returns at once, and the fields after it keep their
 * defaults. The helpers find the driver by climbing the device tree and turn attribute text into
 * numbers, giving none for text of another form.
 */
#include "ports/tty_sysfs_facts.h"

#include <sys/sysmacros.h>

#include <filesystem>
#include <string_view>

#include "platform/hosted/tty_sysfs.h"

namespace talverin::ports {
namespace {

namespace fs = std::filesystem;

// Since Linux 6.5 a UART's tty hangs below a port and a controller device
// of the serial core's own bus; the driver that matters is above them.
constexpr std::string_view SERIAL_CORE_BUS = "serial-base";
// Counts the device itself and three parents. With a port and a controller on the serial core's
// bus, the real driver is met at the third look, which leaves one to spare.
constexpr int LEVELS_UP = 4;

// A name that passes holds no slash and is neither "." nor "..", so it can stand as a single path
// component.
bool is_driver_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!plain) return false;
    }
    return true;
}

// A driver link ends .../bus/BUS/drivers/NAME.
std::string driver_of(const fs::path& tty_dir) {
    std::error_code error;
    // Resolving the link first makes parent_path() below climb the real device tree. A tty without
    // a device link sets the error, so the loop is skipped and the driver stays empty.
    fs::path device = fs::canonical(tty_dir / "device", error);
    for (int level = 0; !error && level < LEVELS_UP && !device.empty(); ++level) {
        const fs::path link = fs::read_symlink(device / "driver", error);
        // A level without a driver link ends the climb, even if a parent has one.
        if (error) return {};
        const std::string name = link.filename().string();
        // For a link ending bus/usb-serial/drivers/ftdi_sio the file name is ftdi_sio, and the
        // name two levels up is usb-serial.
        const std::string bus = link.parent_path().parent_path().filename().string();
        if (bus != SERIAL_CORE_BUS) return is_driver_name(name) ? name : std::string();
        device = device.parent_path();
    }
    return {};
}

// Takes "0x" and one to eight digits, with at most one newline after them, so the value fits 32
// bits: "0x40" and a newline gives 4 * 16 + 0 = 64.
std::optional<unsigned> hexadecimal(const std::string& text) {
    std::string_view digits(text);
    if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
    if (!digits.starts_with("0x") || digits.size() < 3 || digits.size() > 10) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits.substr(2)) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

std::optional<unsigned> decimal_at(const std::string& path) {
    const auto text = read_sysfs_attribute(path);
    return text ? sysfs_decimal(*text) : std::nullopt;
}

}  // namespace

TtySysfsFacts tty_sysfs_facts(dev_t device, const std::string& sysfs_root) {
    TtySysfsFacts facts;
    std::error_code error;
    const fs::path char_dir = fs::path(sysfs_root) / "dev/char";
    facts.shown = fs::is_directory(char_dir, error);
    if (!facts.shown) return facts;
    const fs::path entry = char_dir / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    // The link itself is tested, not its target, so an entry that points nowhere still counts as
    // registered.
    facts.registered = fs::exists(fs::symlink_status(entry, error));
    if (!facts.registered) return facts;
    facts.name = tty_name_of(device, sysfs_root);
    if (facts.name.empty()) return facts;
    const fs::path tty_dir = fs::canonical(entry, error);
    // An unresolved entry costs only the driver; the attributes below are found by the tty's name.
    if (!error) facts.driver = driver_of(tty_dir);
    const std::string class_dir = sysfs_root + "/class/tty/" + facts.name;
    facts.uart_type = decimal_at(class_dir + "/type");
    if (const auto flags = read_sysfs_attribute(class_dir + "/flags")) facts.flags = hexadecimal(*flags);
    facts.rx_trig_bytes = decimal_at(tty_attribute_path(sysfs_root, RX_TRIG_BYTES, facts.name));
    facts.latency_timer_ms = decimal_at(tty_attribute_path(sysfs_root, LATENCY_TIMER, facts.name));
    return facts;
}

}  // namespace talverin::ports
