// What talverin-ports reads of the kernel's files and of lock files, and
// how strictly: /proc/tty/drivers, serial_core's /proc/tty/driver/NAME,
// the parport sysctl tree, a tty's sysfs entries, UUCP lock files.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>

#include "platform/hosted/lock_files.h"
#include "ports/parport_users.h"
#include "ports/tty_drivers.h"
#include "ports/tty_sysfs_facts.h"
#include "ports/uart_proc_lines.h"
#include "ports_tool/fake_machine.h"

namespace talverin::testing {
namespace {

using namespace ports;

// As a Linux 6 machine lists them, with a driver name holding a blank.
const char* const DRIVERS =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "serial               /dev/ttyS       4      64 serial\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "unknown              /dev/tty        4 1-63 console\n"
    "odd driver           /dev/odd      240 0-3 type:9.9\n"
    "broken line\n"
    "backwards            /dev/bw       241 9-3 serial\n";

// Looks device numbers up in the DRIVERS table by major number and minor range, then asks whether
// the driver found may have modem lines.
TEST(TtyDrivers, EachNumberFindsItsDriverAndWhetherOpeningRaisesLines) {
    const std::vector<TtyDriver> drivers = parse_tty_drivers(DRIVERS);
    // Two of the eight lines are dropped: "broken line" lacks the fields, and "backwards" has a
    // range that ends before it starts.
    ASSERT_EQ(drivers.size(), 6u);
    struct Case {
        dev_t device;
        const char* driver;  // null: no tty
        bool lines;
    };
    // A single minor covers just itself, so 4:65 has no driver, and a range includes both ends, so
    // 188:511 matches while 188:512 does not. Major 4 belongs to two drivers, which only the minor
    // tells apart. Pseudo-terminals, the console and system entries have no lines to raise; the
    // unfamiliar "type:9.9" counts as one that may.
    const Case cases[] = {
        {makedev(4, 64), "serial", true},      {makedev(4, 65), nullptr, false},
        {makedev(188, 511), "usbserial", true}, {makedev(188, 512), nullptr, false},
        {makedev(136, 7), "pty_slave", false}, {makedev(4, 1), "unknown", false},
        {makedev(5, 0), "/dev/tty", false},    {makedev(240, 2), "odd driver", true},
        {makedev(241, 5), nullptr, false},     {makedev(1, 3), nullptr, false},
    };
    for (const Case& c : cases) {
        const TtyDriver* driver = tty_driver_of(drivers, c.device);
        if (c.driver == nullptr) {
            EXPECT_EQ(driver, nullptr) << numbers_of(c.device);
            // No driver is the right answer here, so there is nothing further to look at.
            continue;
        }
        ASSERT_NE(driver, nullptr) << numbers_of(c.device);
        EXPECT_EQ(driver->name, c.driver);
        EXPECT_EQ(driver->may_have_modem_lines(), c.lines) << c.driver;
    }
}

TEST(UartProcLines, LinesShownToRootOnlyAndNoUartIsNoHardware) {
    const std::string text =
        "serinfo:1.0 driver revision:\n"
        "0: uart:16550A port:000003F8 irq:4 tx:12 rx:3 RTS|CTS|DTR|DSR|CD\n"
        "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0\n"
        "2: uart:unknown port:000003E8 irq:4\n"
        "3: uart:16550A port:000002E8 irq:3\n"
        "4: uart:16550A mmio:0xFE215040 irq:29 tx:0 rx:0 fe:2 oe:1 RI\n"
        "5: uart:16550A port:000002E8 irq:3 tx:0 rx:0 RTS|XYZ\n";
    struct Case {
        unsigned index;
        bool found;
        bool hardware;
        // Empty means the lines are not known, which differs from 0, where they are known to be
        // off.
        std::optional<int> modem;
    };
    const Case cases[] = {
        {0, true, true, TIOCM_RTS | TIOCM_CTS | TIOCM_DTR | TIOCM_DSR | TIOCM_CAR},
        {1, true, true, 0},  // all off
        {2, true, false, std::nullopt},
        {3, true, true, std::nullopt},  // the counts and lines are root's
        {4, true, true, TIOCM_RNG},
        {5, true, true, std::nullopt},  // not lines this reads
        {6, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<UartLine> line = uart_line_of(text, c.index);
        // Stops the test on a mismatch, so past the next check the value is there to read.
        ASSERT_EQ(line.has_value(), c.found) << c.index;
        if (!line) continue;
        EXPECT_EQ(line->hardware, c.hardware) << c.index;
        EXPECT_EQ(line->modem, c.modem) << c.index;
    }
    // Another driver's format, such as usbserial's, is not read.
    EXPECT_FALSE(uart_line_of("usbserinfo:1.0 driver:2.0\n0: module:ftdi_sio tx:0\n", 0));
    EXPECT_EQ(uart_proc_path("/proc", "serial"), "/proc/tty/driver/serial");
    // The driver name becomes part of a path, so one with a slash or a blank gives an empty path
    // instead of leading out of the driver directory.
    EXPECT_EQ(uart_proc_path("/proc", "../x"), "");
    EXPECT_EQ(uart_proc_path("/proc", "odd driver"), "");
}

// The PID as four raw bytes in the machine's own byte order, the other form a lock file may hold.
std::string binary(std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

TEST(LockFiles, PidIsReadStrictly) {
    struct Case {
        // A std::string rather than a C string, because the binary cases contain zero bytes: 31337
        // is 0x7A69, which leaves two of its four bytes zero.
        std::string content;
        std::optional<pid_t> pid;
    };
    // A text PID may have blanks before it and further words after it on the same line, but a
    // second line, a control character or a letter among the digits refuses the whole file. The
    // limit is 4194304, or 2^22, inclusive. The binary form must be exactly four bytes, so both
    // three and five fail, and in either form zero and negative numbers are refused.
    const Case cases[] = {
        {"      1234\n", 1234},
        {"1234\n", 1234},
        {"1234", 1234},  // ASCII first, though it is 4 bytes
        {"  4321 minicom dialout\n", 4321},
        {binary(31337), 31337},
        {"4194304\n", 4194304},
        {"4194305\n", std::nullopt},  // beyond the kernel's PIDs
        {"0\n", std::nullopt},
        {"-12\n", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"12a4\n", std::nullopt},
        {"1234\n5678\n", std::nullopt},
        {"12345678901\n", std::nullopt},
        {"1234 name\x1b[2J\n", std::nullopt},
        {binary(0), std::nullopt},
        {binary(-5), std::nullopt},
        {binary(31337).substr(0, 3), std::nullopt},
        {binary(31337) + "\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lock_file_pid(c.content), c.pid) << c.content;
}

TEST(LockFiles, NamesFollowTheNodeAndEachDirectoryCountsOnce) {
    EXPECT_EQ(lock_file_names("/dev/null"), (std::vector<std::string>{"LCK..null"}));
    FakeMachine machine;
    machine.tree.dir("dev");
    // The lock name comes from the node a link leads to, so this link gives LCK..null and not
    // LCK..by-id.
    std::filesystem::create_symlink("/dev/null", machine.tree.path("dev/by-id"));
    EXPECT_EQ(lock_file_names(machine.tree.path("dev/by-id")), (std::vector<std::string>{"LCK..null"}));

    // Only 4242 exists in the fake /proc; 999, named by the second lock file, does not.
    machine.process(4242, "minicom");
    machine.lock_file("LCK..null", "      4242\n");
    machine.lock_file("LCK..zero", "999\n");
    // A second path to the same directory. Counting it separately would report each lock file
    // twice, four in all instead of two.
    std::filesystem::create_directory_symlink(machine.lock_dir(), machine.tree.path("lock-again"));
    const std::vector<LockFile> found =
        find_lock_files({machine.lock_dir(), machine.tree.path("lock-again"), machine.tree.path("nowhere")},
                        {"LCK..null", "LCK..zero", "LCK..none"}, machine.proc());
    ASSERT_EQ(found.size(), 2u);
    // The path is spelled through the directory that was given first.
    EXPECT_EQ(found[0].path, machine.lock_dir() + "/LCK..null");
    EXPECT_EQ(found[0].pid, 4242);
    EXPECT_TRUE(found[0].running);
    // A lock whose process is gone is still reported with its PID, and only the running flag tells
    // it from a live one.
    EXPECT_EQ(found[1].pid, 999);
    EXPECT_FALSE(found[1].running);
}

TEST(ParportUsers, TheSysctlTreeSaysWhoUsesThePort) {
    FakeMachine machine;
    // The tree grows step by step from here, and each step changes the answer. With no parport
    // directory at all, nothing can be said about the port.
    EXPECT_EQ(parport_users(machine.proc(), 0).known, ParportUsers::Known::NOT_SHOWN);
    // Now the parport directory exists but has no parport0, which is enough to say that there is
    // no such port.
    machine.tree.dir("proc/sys/dev/parport/default");
    EXPECT_EQ(parport_users(machine.proc(), 0).known, ParportUsers::Known::NO_SUCH_PORT);
    machine.tree.dir("proc/sys/dev/parport/parport0/devices");
    // No "active": nothing says the port is free.
    EXPECT_EQ(parport_users(machine.proc(), 0).known, ParportUsers::Known::NOT_SHOWN);
    machine.tree.file("proc/sys/dev/parport/parport0/devices/active", "none\n");
    ParportUsers users = parport_users(machine.proc(), 0);
    EXPECT_EQ(users.known, ParportUsers::Known::SHOWN);
    EXPECT_FALSE(users.in_use());
    // An active device alone puts the port in use, even with no directory registered for it.
    machine.tree.file("proc/sys/dev/parport/parport0/devices/active", "ppdev0\n");
    users = parport_users(machine.proc(), 0);
    EXPECT_TRUE(users.in_use());
    EXPECT_EQ(users.active, "ppdev0");
    machine.tree.file("proc/sys/dev/parport/parport0/devices/active", "none\n");
    // A registered device is a directory beside "active". It makes the port count as used even
    // while "active" says none.
    machine.tree.dir("proc/sys/dev/parport/parport0/devices/lp");
    users = parport_users(machine.proc(), 0);
    EXPECT_TRUE(users.in_use());
    EXPECT_EQ(users.registered, std::vector<std::string>{"lp"});
}

// A Linux 6.5+ UART: the tty below the serial core's port and controller
// devices, the driver above them.
TEST(TtySysfsFacts, DriverPastTheSerialCoreAndTheAttributes) {
    FakeMachine machine;
    const dev_t device = makedev(4, 64);
    // Read from the left: the PnP device 00:00, the serial core's controller 00:00:0, its port
    // 00:00:0.0, then the tty itself.
    const std::string tty = "devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0";
    machine.tree.dir("sys/" + tty);
    machine.tree.dir("sys/bus/serial-base/drivers/port");
    machine.tree.dir("sys/bus/serial-base/drivers/ctrl");
    machine.tree.dir("sys/bus/pnp/drivers/serial");
    // Links are resolved from the directory that holds them, so "../../" leads from sys/dev/char
    // back to sys. The FakeMachine constructor has already made the directories these two links go
    // into.
    std::filesystem::create_symlink("../../" + tty, machine.tree.path("sys/dev/char/4:64"));
    std::filesystem::create_symlink("../../" + tty, machine.tree.path("sys/class/tty/ttyS0"));
    // Leads from the tty to its port device, where the search for a driver begins.
    std::filesystem::create_symlink("../../../00:00:0.0", machine.tree.path("sys/" + tty + "/device"));
    std::filesystem::create_symlink("../../../../../bus/serial-base/drivers/port",
                                    machine.tree.path("sys/devices/pnp0/00:00/00:00:0/00:00:0.0/driver"));
    // Port and controller each have a driver of their own on the serial-base bus. Taking the
    // nearest one would give "port", so the search has to climb on to the PnP device.
    std::filesystem::create_symlink("../../../../bus/serial-base/drivers/ctrl",
                                    machine.tree.path("sys/devices/pnp0/00:00/00:00:0/driver"));
    std::filesystem::create_symlink("../../../bus/pnp/drivers/serial",
                                    machine.tree.path("sys/devices/pnp0/00:00/driver"));
    // The attributes come in both notations, decimal for the type and hexadecimal with 0x for the
    // flags.
    machine.tree.file("sys/" + tty + "/type", "4\n");
    machine.tree.file("sys/" + tty + "/flags", "0x11002040\n");
    machine.tree.file("sys/" + tty + "/rx_trig_bytes", "8\n");

    const TtySysfsFacts facts = tty_sysfs_facts(device, machine.sysfs());
    EXPECT_TRUE(facts.shown);
    EXPECT_TRUE(facts.registered);
    EXPECT_EQ(facts.name, "ttyS0");
    EXPECT_EQ(facts.driver, "serial");
    EXPECT_EQ(facts.uart_type, 4u);
    EXPECT_EQ(facts.flags, 0x11002040u);
    EXPECT_EQ(facts.rx_trig_bytes, 8u);
    // There is no such attribute file here, and the field stays empty instead of becoming 0.
    EXPECT_EQ(facts.latency_timer_ms, std::nullopt);

    // This sysfs can be read but has no entry for 4:65, so the device is unregistered; with no
    // sysfs at all, as in the last check, not even that is known.
    const TtySysfsFacts other = tty_sysfs_facts(makedev(4, 65), machine.sysfs());
    EXPECT_TRUE(other.shown);
    EXPECT_FALSE(other.registered);
    EXPECT_FALSE(tty_sysfs_facts(device, machine.tree.path("nothing")).shown);
}

}  // namespace
}  // namespace talverin::testing
