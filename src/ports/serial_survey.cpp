/*
 * Settles whether a serial slot is present, locked or absent, and picks a way to read its lines.
 * survey_serial goes through the evidence that needs no open first: driver list, console, locks,
 * access, sysfs and the UART proc list. An open of the tty comes last, if at all. Each return
 * leaves the report finished, so the order of the steps decides which reason is given. A returned
 * reader has already filled report.lines once and can be asked again.
 */
#include "ports/serial_survey.h"

#include <linux/serial.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "platform/hosted/system_console.h"
#include "ports/survey_texts.h"
#include "ports/text_file.h"
#include "ports/tty_sysfs_facts.h"
#include "ports/uart_proc_lines.h"

namespace talverin::ports {
namespace {

constexpr std::size_t LONGEST_UART_LIST = 1 << 20;

class TtyLineReader final : public LineReader {
public:
    explicit TtyLineReader(std::unique_ptr<TtyHandle> tty) : tty_(std::move(tty)) {}

    // The error counts only when there are no bits. ENOTTY and EINVAL mean the tty does not answer
    // the request; EIO, ENODEV and ENXIO mean the device went away. Other errors keep the C
    // library's wording.
    LineReading read() override {
        const TtyHandle::Modem modem = tty_->modem_lines();
        if (modem.bits) return {modem.bits, std::nullopt, FROM_TIOCMGET, {}};
        switch (modem.error) {
            case ENOTTY:
            case EINVAL:
                return {std::nullopt, std::nullopt, {}, NO_MODEM_LINES};
            case EIO:
            case ENODEV:
            case ENXIO:
                return {std::nullopt, std::nullopt, {}, DEVICE_GONE};
            default:
                return {std::nullopt, std::nullopt, {}, std::string("cannot be read: ") + std::strerror(modem.error)};
        }
    }

private:
    std::unique_ptr<TtyHandle> tty_;
};

// An empty path gives none without touching the file system. So does a file that cannot be read or
// is too long, and callers cannot tell these cases apart.
std::optional<UartLine> read_uart_line(const std::string& path, unsigned index) {
    if (path.empty()) return std::nullopt;
    const std::optional<std::string> text = read_text_file(path, LONGEST_UART_LIST);
    return text ? uart_line_of(*text, index) : std::nullopt;
}

class UartProcLineReader final : public LineReader {
public:
    UartProcLineReader(std::string path, unsigned index) : path_(std::move(path)), index_(index) {}

    // Reads the file afresh on each call and keeps nothing open between calls. If the port's modem
    // bits are no longer shown, the result says so instead of repeating an older reading.
    LineReading read() override {
        const std::optional<UartLine> line = read_uart_line(path_, index_);
        if (line && line->modem) return {line->modem, std::nullopt, path_, {}};
        return {std::nullopt, std::nullopt, {}, "cannot be read from " + path_ + " now"};
    }

private:
    std::string path_;
    unsigned index_;
};

void take_sysfs_facts(const TtySysfsFacts& facts, const TtyDriver* driver, SlotReport& report) {
    // The name from sysfs wins over the one in the tty driver list; with neither it stays empty.
    report.driver = !facts.driver.empty() ? facts.driver : driver != nullptr ? driver->name : std::string();
    // Stays unset when sysfs gives no flags, which is what lets open_and_read ask the open tty
    // instead.
    if (facts.flags) report.low_latency = (*facts.flags & ASYNC_LOW_LATENCY) != 0;
    report.rx_trig_bytes = facts.rx_trig_bytes;
    report.latency_timer_ms = facts.latency_timer_ms;
}

std::unique_ptr<LineReader> open_and_read(const SurveyGround& ground, const LookedNode& looked, SlotReport& report) {
    Opened<TtyHandle> opened = ground.access.open_tty(looked.path, looked.node.st_rdev);
    if (opened.changed) {
        mark_absent(report, CHANGED);
        return nullptr;
    }
    if (!opened.handle) {
        mark_open_failed(report, opened.error, looked);
        return nullptr;
    }
    // Set before the terminal test: the node has been opened even if the slot then turns out
    // absent.
    report.opened = true;
    if (!opened.handle->is_terminal()) {
        mark_absent(report, NOT_A_TERMINAL);
        return nullptr;
    }
    if (!report.low_latency) {
        if (const auto flags = opened.handle->serial_flags()) report.low_latency = (*flags & ASYNC_LOW_LATENCY) != 0;
    }
    report.state = SlotState::PRESENT;
    // The handle moves into the reader, which keeps the tty open for later readings, so
    // opened.handle must not be used below.
    auto reader = std::make_unique<TtyLineReader>(std::move(opened.handle));
    report.lines = reader->read();
    return reader;
}

}  // namespace

std::unique_ptr<LineReader> survey_serial(const SurveyGround& ground, const LookedNode& looked, SlotReport& report) {
    const dev_t device = looked.node.st_rdev;
    const TtyDriver* driver = ground.tty_drivers ? tty_driver_of(*ground.tty_drivers, device) : nullptr;
    // A list that could not be read proves nothing, so only a list that lacks the device number
    // rules the node out. Without a list driver stays null, and the later steps must allow for
    // that.
    if (ground.tty_drivers && driver == nullptr) {
        mark_absent(report, NOT_A_TERMINAL);
        return nullptr;
    }
    if (is_system_console(device, ground.places.sysfs_root)) {
        mark_absent(report, SYSTEM_CONSOLE);
        return nullptr;
    }
    // Comes before the access check, so a locked port is reported as locked even to a caller who
    // may not open it.
    if (locked_if_locked(ground, looked, report)) {
        take_sysfs_facts(tty_sysfs_facts(device, ground.places.sysfs_root), driver, report);
        return nullptr;
    }
    if (absent_if_denied(ground, looked, report)) return nullptr;

    // Unknown drivers are taken to have modem lines.
    const bool has_lines = driver == nullptr || driver->may_have_modem_lines();
    const TtySysfsFacts facts = tty_sysfs_facts(device, ground.places.sysfs_root);
    take_sysfs_facts(facts, driver, report);
    // Every modem-line tty with a device behind it has its number in
    // sysfs; a pseudo-terminal never has.
    if (driver != nullptr && has_lines && facts.shown && !facts.registered) {
        mark_absent(report, NO_DEVICE);
        return nullptr;
    }
    // The kernel gives type 0 to a port where it found no UART, so a node can exist with nothing
    // behind it.
    if (facts.uart_type == 0u) {
        mark_absent(report, NO_DEVICE);
        return nullptr;
    }
    // The program uses a port another program merely has open.
    const bool open_elsewhere = note_open_elsewhere(ground, looked, report);
    // With no lines to raise, this open needs no open_serial and goes ahead even when another
    // process has the tty open.
    if (!has_lines) return open_and_read(ground, looked, report);

    if (driver != nullptr) {
        const std::string path = uart_proc_path(ground.places.proc_root, driver->name);
        // The list counts from the driver's first minor: with first_minor 64, minor 65 is index 1.
        // tty_driver_of matched the range, so the subtraction cannot wrap.
        const std::optional<UartLine> line = read_uart_line(path, minor(device) - driver->first_minor);
        if (line && !line->hardware) {
            mark_absent(report, NO_DEVICE);
            return nullptr;
        }
        // The reader goes back to the file instead of reusing `line`, so even this first reading
        // may say it cannot be read. Nothing is opened on the port, so this way also serves one
        // that is open elsewhere.
        if (line && line->modem) {
            report.state = SlotState::PRESENT;
            auto reader = std::make_unique<UartProcLineReader>(path, minor(device) - driver->first_minor);
            report.lines = reader->read();
            return reader;
        }
    }
    // Never under another program's link.
    if (ground.options.open_serial && !open_elsewhere) return open_and_read(ground, looked, report);
    // When another program has the port open, that reason is given even if open_serial is off too,
    // since turning the option on would not change the outcome.
    report.state = SlotState::PRESENT;
    report.lines.not_read = open_elsewhere ? NOT_OPENED_OPEN_ELSEWHERE : NOT_OPENED_SERIAL;
    return nullptr;
}

}  // namespace talverin::ports
