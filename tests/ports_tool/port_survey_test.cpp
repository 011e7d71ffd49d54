// The survey of a fake port table: each slot named as a test wants it,
// fake sysfs and procfs trees and a fake lock directory. Each reason a
// slot is absent, with its exact text, and which nodes were opened at all;
// the line states through scripted ports. No port of the machine is
// opened: the nodes are pseudo-terminals, files and nodes made for a test
// that only scripted access ever "opens".

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/serial.h>

#include "ports/port_survey.h"
#include "ports/survey_texts.h"
#include "ports/survey_text.h"
#include "ports_tool/fake_machine.h"
#include "ports_tool/recording_access.h"
#include "support/pty_pair.h"

namespace talverin::testing {
namespace {

using namespace ports;

// The pty stands in for whatever device a case wants: the fake driver table and the fake sysfs
// tell the survey what its number means, while the node itself is real and can be opened. The
// places come from machine, so the survey looks for drivers, locks and processes there.
struct Rig {
    FakeMachine machine;
    PtyPair pty;
    TempTree nodes;
    // Stands for --open. It is read when survey() runs, so a case must set it before that.
    bool open_serial = false;

    // Asked of the node, because the system picks the pty's number when the pair is made and it
    // differs from run to run.
    dev_t pty_device() const { return device_of(pty.slave_path()); }
    // The pty's number as a tty driver of modem lines, registered in sysfs.
    void pty_as_serial_port(const std::string& type = "serial") const {
        // The type decides whether the survey expects modem lines, and so whether it may open the
        // node without open_serial.
        machine.drivers(FakeMachine::driver_line("fakeserial", pty_device(), type));
        // Without this entry a port of type serial counts as having no device behind it, as a case
        // below shows.
        machine.sysfs_tty(pty_device(), "ttyFAKE0");
    }

    // The readers in the result go on using access after this returns, so access must outlive the
    // slots; the tests declare it before them for that order of destruction.
    std::vector<SurveyedSlot> survey(const std::vector<PortSlotSetting>& settings, PortAccess& access) const {
        return survey_ports(settings, machine.places(), SurveyOptions{open_serial}, access);
    }
};

struct NodeCase {
    const char* what;
    // Prepares the rig and returns the setting. It is a function because the pty and the temporary
    // paths exist only once the test has made its rig.
    std::function<PortSlotSetting(Rig&)> slot;
    SlotState state;
    std::string reason;
    // Checked against the report's own flag and against the number of opens that the access
    // recorded.
    bool opened;
    std::string not_read;  // of a present slot
};

// Names the case in a failure message, where the test's own name has just an index.
void PrintTo(const NodeCase& c, std::ostream* out) {
    *out << c.what;
}

class NodeCases : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeCases, ReasonAndWhetherTheNodeWasOpened) {
    const NodeCase& c = GetParam();
    Rig rig;
    // Must come before the survey, as the case writes its files, locks and open_serial into the
    // rig here.
    const PortSlotSetting setting = c.slot(rig);
    RecordingAccess access;
    const std::vector<SurveyedSlot> slots = rig.survey({setting}, access);
    ASSERT_EQ(slots.size(), 1u);
    const SlotReport& report = slots[0].report;
    EXPECT_EQ(report.state, c.state);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_EQ(report.lines.not_read, c.not_read);
    EXPECT_EQ(report.opened, c.opened);
    // The access counts opens by itself, so a report that says a node was left alone is not taken
    // at its word.
    EXPECT_EQ(access.opens.size(), c.opened ? 1u : 0u);
    // In these cases a reader comes with an opened node. A UART whose lines are in procfs has one
    // without being opened; UartLinesAreReadFromProcWithoutOpening covers that.
    EXPECT_EQ(slots[0].reader != nullptr, c.state == SlotState::PRESENT && c.opened);
}

// Test names are made of the index because a gtest name may hold only letters, digits and
// underscores, and the descriptions have spaces. Moving a case therefore renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeCases,
    ::testing::Values(
        NodeCase{"none", [](Rig&) { return com(1, std::nullopt); }, SlotState::EMPTY, "", false, ""},
        NodeCase{"regular file",
                 [](Rig& rig) {
                     rig.nodes.file("plain", "data");
                     return com(1, rig.nodes.path("plain"));
                 },
                 SlotState::ABSENT, NOT_A_CHARACTER_DEVICE, false, ""},
        NodeCase{"FIFO",
                 [](Rig& rig) {
                     // Opening a FIFO can block until another process opens its other end, so the
                     // kind of node must be found from its status, without an open.
                     mkfifo(rig.nodes.path("fifo").c_str(), 0600);
                     return lpt(1, rig.nodes.path("fifo"));
                 },
                 SlotState::ABSENT, NOT_A_CHARACTER_DEVICE, false, ""},
        NodeCase{"directory", [](Rig& rig) { return lpt(2, rig.nodes.root()); }, SlotState::ABSENT,
                 NOT_A_CHARACTER_DEVICE, false, ""},
        NodeCase{"missing serial", [](Rig& rig) { return com(2, rig.nodes.path("ttyUSB9")); }, SlotState::ABSENT,
                 NO_SUCH_NODE, false, ""},
        NodeCase{"missing parallel", [](Rig& rig) { return lpt(2, rig.nodes.path("parport9")); }, SlotState::ABSENT,
                 NO_SUCH_NODE, false, ""},
        NodeCase{"below a file", [](Rig& rig) {
                     // Looking up a path below a regular file fails with ENOTDIR and not ENOENT,
                     // and both must give the same reason.
                     rig.nodes.file("plain");
                     return com(2, rig.nodes.path("plain/ttyS0"));
                 },
                 SlotState::ABSENT, NO_SUCH_NODE, false, ""},
        NodeCase{"no tty", [](Rig&) { return com(1, "/dev/null"); }, SlotState::ABSENT, NOT_A_TERMINAL, false, ""},
        NodeCase{"no ppdev node", [](Rig&) { return lpt(1, "/dev/null"); }, SlotState::ABSENT, NOT_PPDEV, false, ""},
        NodeCase{"a tty for a parallel slot", [](Rig& rig) { return lpt(3, rig.pty.slave_path()); },
                 SlotState::ABSENT, NOT_PPDEV, false, ""},
        NodeCase{"pseudo-terminal",
                 [](Rig& rig) {
                     // A slave of type pty:slave has no modem lines that an open could raise, so
                     // it is opened though open_serial is false; the open then finds that there
                     // are no lines to read.
                     rig.machine.drivers(FakeMachine::driver_line("pty_slave", rig.pty_device(), "pty:slave"));
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", true, NO_MODEM_LINES},
        NodeCase{"system console",
                 [](Rig& rig) {
                     // The same driver type as in the case before, which was present, so that
                     // being the console is what makes this slot absent.
                     rig.machine.drivers(FakeMachine::driver_line("pty_slave", rig.pty_device(), "pty:slave"));
                     rig.machine.sysfs_tty(rig.pty_device(), "ttyFAKE0");
                     // Ties the name ttyFAKE0 to the pty's number, in the major:minor form with a
                     // newline that sysfs uses. The console list has names only, so this is the
                     // way from name to device.
                     rig.machine.tree.file("sys/devices/platform/fake/tty/ttyFAKE0/dev",
                                           numbers_of(rig.pty_device()) + "\n");
                     // The port is the second name in the list, so looking at the first alone
                     // would miss it.
                     rig.machine.tree.file("sys/class/tty/console/active", "tty0 ttyFAKE0\n");
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::ABSENT, SYSTEM_CONSOLE, false, ""},
        NodeCase{"serial port, not opened",
                 [](Rig& rig) {
                     rig.pty_as_serial_port();
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", false, NOT_OPENED_SERIAL},
        NodeCase{"serial port with --open",
                 [](Rig& rig) {
                     rig.pty_as_serial_port();
                     // Now the node is opened, and the answer comes from the pty itself: it has no
                     // modem lines, whatever type the driver table gives it.
                     rig.open_serial = true;
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", true, NO_MODEM_LINES},
        NodeCase{"a tty driver of an unknown type is taken to have lines",
                 [](Rig& rig) {
                     // With a type it does not know the survey takes the careful side: opening
                     // might raise lines, so the node stays closed until open_serial is set.
                     rig.pty_as_serial_port("type:9.9");
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", false, NOT_OPENED_SERIAL},
        NodeCase{"no list of tty drivers",
                 [](Rig& rig) {
                     // Takes away the table that the fake machine starts with. With no driver
                     // known for the number, the pty is treated like a serial port and left
                     // closed.
                     std::filesystem::remove(rig.machine.tree.path("proc/tty/drivers"));
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", false, NOT_OPENED_SERIAL},
        NodeCase{"serial port number that sysfs does not have",
                 [](Rig& rig) {
                     // The driver claims the number but there is no sysfs entry for it.
                     // open_serial is set to show that the slot is turned down before any open.
                     rig.machine.drivers(FakeMachine::driver_line("fakeserial", rig.pty_device(), "serial"));
                     rig.open_serial = true;
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::ABSENT, NO_DEVICE, false, ""},
        NodeCase{"no UART found",
                 [](Rig& rig) {
                     rig.pty_as_serial_port();
                     // The port has its sysfs entry this time, but a type of 0 there means that
                     // the driver found no UART behind it.
                     rig.machine.tree.file("sys/devices/platform/fake/tty/ttyFAKE0/type", "0\n");
                     rig.open_serial = true;
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::ABSENT, NO_DEVICE, false, ""},
        NodeCase{"a lock file names a running process",
                 [](Rig& rig) {
                     rig.pty_as_serial_port();
                     rig.open_serial = true;
                     // A lock file counts only while its PID is a running process; without this
                     // entry the lock would be stale, as for 4243 below.
                     rig.machine.process(4242, "minicom");
                     const std::string pts = std::filesystem::path(rig.pty.slave_path()).filename().string();
                     // The lock file is named after the path below /dev with the slash made an
                     // underscore: /dev/pts/5 gives LCK..pts_5. The PID is text, padded with
                     // spaces to ten characters, so the blanks in front must be skipped.
                     rig.machine.lock_file("LCK..pts_" + pts, "      4242\n");
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::LOCKED, "", false, ""},
        NodeCase{"a binary lock file",
                 [](Rig& rig) {
                     rig.machine.process(4242, "minicom");
                     const std::string pts = std::filesystem::path(rig.pty.slave_path()).filename().string();
                     const std::int32_t pid = 4242;
                     // The PID as its four raw bytes in the machine's own order, with no digits
                     // and no newline. The reader of lock files must tell this form from the text
                     // form.
                     std::string binary(sizeof pid, '\0');
                     std::memcpy(binary.data(), &pid, sizeof pid);
                     rig.machine.lock_file("LCK..pts_" + pts, binary);
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::LOCKED, "", false, ""},
        NodeCase{"a stale lock file holds nothing",
                 [](Rig& rig) {
                     const std::string pts = std::filesystem::path(rig.pty.slave_path()).filename().string();
                     // No process 4243 was made, so the lock is stale and the pty is opened as if
                     // the file were not there.
                     rig.machine.lock_file("LCK..pts_" + pts, "      4243\n");
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", true, NO_MODEM_LINES},
        NodeCase{"a flock on the node",
                 [](Rig& rig) {
                     rig.pty_as_serial_port();
                     rig.open_serial = true;
                     rig.machine.process(5150, "picocom");
                     // The lock comes before the opening: open_serial is set and the device is
                     // there, yet the node is not opened.
                     rig.machine.flock_held(5150, rig.pty.slave_path());
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::LOCKED, "", false, ""},
        NodeCase{"a shared flock on the node",
                 [](Rig& rig) {
                     // A shared lock keeps the port as an exclusive one does. Process 5150 was not
                     // made here, so a holder that cannot be named still counts.
                     rig.machine.flock_held(5150, rig.pty.slave_path(), "READ");
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::LOCKED, "", false, ""},
        NodeCase{"a flock on another file of the same file system",
                 [](Rig& rig) {
                     // Both slaves lie in the same file system and share its device number, so the
                     // lock has to be matched by inode as well. The pair is gone when the lambda
                     // returns, but its entry in the fake lock table stays.
                     PtyPair other;
                     rig.machine.process(5150, "picocom");
                     rig.machine.flock_held(5150, other.slave_path());
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", true, NO_MODEM_LINES},
        NodeCase{"a serial port another process has open is there, but not opened",
                 [](Rig& rig) {
                     // --open does not override another user of the port: an open could change
                     // lines that the other process relies on.
                     rig.open_serial = true;
                     rig.pty_as_serial_port();
                     rig.machine.process(77, "screen");
                     rig.machine.holds_open(77, 3, rig.pty.slave_path());
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", false, NOT_OPENED_OPEN_ELSEWHERE},
        NodeCase{"a pty another process has open has no lines to raise",
                 [](Rig& rig) {
                     rig.machine.process(77, "screen");
                     // The same holder as in the case before, but on a pty of the starting driver
                     // table, which is opened all the same.
                     rig.machine.holds_open(77, 3, rig.pty.slave_path());
                     return com(1, rig.pty.slave_path());
                 },
                 SlotState::PRESENT, "", true, NO_MODEM_LINES}),
    [](const ::testing::TestParamInfo<NodeCase>& param) { return "Case" + std::to_string(param.index); });

// A node numbered as a USB printer port (major 180) is turned away by its
// number in either kind of slot, and never opened: opening a printer
// does things.
TEST(PortSurvey, UsbPrinterPortIsNeverOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    Rig rig;
    const std::string path = rig.nodes.path("lp0");
    // Only the number counts: no printer has to be behind the node, because the survey judges it
    // from its status. An assertion, as both slots depend on the node.
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(180, 0)), 0);
    RecordingAccess access;
    // COM1 comes first but ends up absent, so the same path in LPT1 is not refused as already
    // taken and gets the reason of its own kind.
    const std::vector<SurveyedSlot> slots = rig.survey({com(1, path), lpt(1, path)}, access);
    EXPECT_EQ(slots[0].report.reason, USB_PRINTER_NOT_SERIAL);
    EXPECT_EQ(slots[1].report.reason, USB_PRINTER_NOT_PARALLEL);
    for (const SurveyedSlot& slot : slots) {
        EXPECT_EQ(slot.report.state, SlotState::ABSENT);
        EXPECT_EQ(slot.report.hint, path + " is a USB printer port: it carries print data but none of the lines "
                                           "the card writer's handshake needs; use a parallel port card "
                                           "(/dev/parportN, through ppdev) or a USB serial adapter");
    }
    EXPECT_EQ(access.opens, std::vector<std::string>{});
}

// One device in two serial slots fills the first and is refused to the
// second, unopened again.
TEST(PortSurvey, DeviceOfAnEarlierSlotIsAlreadyThatSlots) {
    Rig rig;
    // As a pty slave the device is opened without --open, so an open by a later slot would show in
    // the list of opens.
    rig.machine.drivers(FakeMachine::driver_line("pty_slave", rig.pty_device(), "pty:slave"));
    RecordingAccess access;
    const std::vector<SurveyedSlot> slots =
        rig.survey({com(1, rig.pty.slave_path()), com(2, rig.pty.slave_path()), lpt(1, rig.pty.slave_path())},
                   access);
    EXPECT_EQ(slots[0].report.state, SlotState::PRESENT);
    EXPECT_EQ(slots[1].report.reason, "already COM1");
    // In a parallel slot it is no ppdev node, which says more.
    EXPECT_EQ(slots[2].report.reason, NOT_PPDEV);
    // One open, by COM1; COM2 and LPT1 were both turned down from what was known before opening.
    EXPECT_EQ(access.opens, std::vector<std::string>{"tty " + rig.pty.slave_path()});
}

TEST(PortSurvey, LockersAndStaleLockFilesAreNamed) {
    Rig rig;
    rig.pty_as_serial_port();
    const std::string pts = std::filesystem::path(rig.pty.slave_path()).filename().string();
    rig.machine.process(4242, "minicom");
    rig.machine.process(5150, "picocom");
    // The process that has the lock file also has the node open. It must be named once, as a
    // locker, and not again as one that also has it open.
    rig.machine.holds_open(4242, 5, rig.pty.slave_path());
    // A program's name may follow the PID, so the number ends at the first character that is no
    // digit.
    rig.machine.lock_file("LCK..pts_" + pts, "4242 minicom\n");
    // A second spelling of the lock's name, with the last part of the path alone: LCK..5 for
    // /dev/pts/5. It is looked for too, but PID 31337 is not running, so it becomes a note and not
    // a lock.
    rig.machine.lock_file("LCK.." + pts, "31337\n");
    rig.machine.flock_held(5150, rig.pty.slave_path());
    // One the kernel cannot show from here, and one whose taker is gone.
    rig.machine.flock_held(0, rig.pty.slave_path());
    // Neither PID 0 nor PID 6000 gets a line in the text, because other holders can be named; the
    // next test has a lock with no holder to name.
    rig.machine.flock_held(6000, rig.pty.slave_path());
    RecordingAccess access;
    const std::vector<SurveyedSlot> slots = rig.survey({com(3, rig.pty.slave_path())}, access);
    // The order is fixed: those that lock it, then the stale files, then the driver. A locked slot
    // says nothing of its lines, not even that they were not read.
    EXPECT_EQ(slot_text(slots[0].report), "COM3: " + rig.pty.slave_path() + " (from TALVERIN_COM3)\n" +
                                              "  locked: talverin passes it over\n"
                                              "  locked by process 4242 (minicom), lock file " +
                                              rig.machine.lock_dir() + "/LCK..pts_" + pts +
                                              "\n"
                                              "  locked by process 5150 (picocom)\n"
                                              "  note: stale lock file " +
                                              rig.machine.lock_dir() + "/LCK.." + pts +
                                              ": PID 31337 is not running\n"
                                              "  driver: fakeserial\n");
    EXPECT_EQ(access.opens, std::vector<std::string>{});
}

TEST(PortSurvey, AFlockWhoseHolderIsNotSeenStillLocks) {
    Rig rig;
    // PID 0 is what the lock table shows for a holder outside the reader's PID namespace, so there
    // is no process to look up.
    rig.machine.flock_held(0, rig.pty.slave_path());
    RecordingAccess access;
    const std::vector<SurveyedSlot> slots = rig.survey({com(1, rig.pty.slave_path())}, access);
    // With no holder to name, one general line takes the place of the names, so that the text
    // still says why the port is passed over.
    EXPECT_EQ(slot_text(slots[0].report), "COM1: " + rig.pty.slave_path() + " (from TALVERIN_COM1)\n" +
                                              "  locked: talverin passes it over\n"
                                              "  locked by another process\n"
                                              "  driver: pty_slave\n");
    EXPECT_EQ(access.opens, std::vector<std::string>{});
}

// The program uses a port another program merely has open, and says so.
TEST(PortSurvey, OthersThatHaveItOpenAreNamedAndItIsPresent) {
    Rig rig;
    rig.pty_as_serial_port();
    rig.machine.process(77, "screen");
    rig.machine.process(78, "cat");
    // The higher PID is entered first, while the text expected below has 77 before 78, so the
    // order comes from the survey and not from the entries.
    rig.machine.holds_open(78, 3, rig.pty.slave_path());
    rig.machine.holds_open(77, 4, rig.pty.slave_path());
    // A second descriptor of the same process on the same node must not give it a second line.
    rig.machine.holds_open(77, 5, rig.pty.slave_path());
    // An open file that is not the port; a process counts by the device it has open, not by having
    // files open.
    rig.machine.holds_open(77, 6, "/dev/null");
    RecordingAccess access;
    const std::vector<SurveyedSlot> slots = rig.survey({com(2, rig.pty.slave_path())}, access);
    // open_serial is false here too, but the reason given is the other process. That one is the
    // more useful, since --open would not help while the port is in use.
    EXPECT_EQ(slot_text(slots[0].report), "COM2: " + rig.pty.slave_path() + " (from TALVERIN_COM2)\n" +
                                              "  present\n"
                                              "  also open in process 77 (screen)\n"
                                              "  also open in process 78 (cat)\n"
                                              "  driver: fakeserial\n"
                                              "  lines not read: " +
                                              NOT_OPENED_OPEN_ELSEWHERE + "\n");
    EXPECT_EQ(access.opens, std::vector<std::string>{});
}

TEST(PortSurvey, WhatSysfsShowsOfASerialPort) {
    Rig rig;
    rig.pty_as_serial_port();
    const std::string dir = "sys/devices/platform/fake/tty/ttyFAKE0/";
    // 0x2000 in this value is ASYNC_LOW_LATENCY; the other bits are there so that the flag must be
    // tested by its bit and not by the whole value.
    rig.machine.tree.file(dir + "flags", "0x10002040\n");
    rig.machine.tree.file(dir + "rx_trig_bytes", "14\n");
    // The latency timer lies with the USB serial device, which is found under the tty's own name
    // and not through the tty's directory.
    rig.machine.tree.dir("sys/bus/usb-serial/devices/ttyFAKE0");
    rig.machine.tree.file("sys/bus/usb-serial/devices/ttyFAKE0/latency_timer", "16\n");
    rig.machine.tree.dir("sys/bus/usb-serial/drivers/ftdi_sio");
    // Must exist before the driver link is made inside it.
    rig.machine.tree.dir("sys/devices/platform/fake/port0");
    // A link's target is resolved from the directory it is in: from ttyFAKE0, two steps up is
    // fake, so this leads to fake/port0.
    std::filesystem::create_symlink("../../port0", rig.machine.tree.path(dir + "device"));
    // From port0, four steps up is sys. The last part of the target, ftdi_sio, is the driver's
    // name.
    std::filesystem::create_symlink("../../../../bus/usb-serial/drivers/ftdi_sio",
                                    rig.machine.tree.path("sys/devices/platform/fake/port0/driver"));
    RecordingAccess access;
    const std::vector<SurveyedSlot> slots = rig.survey({com(1, rig.pty.slave_path())}, access);
    // The driver found through the device link wins over fakeserial from the driver table. All of
    // this is read from files, so it is shown for a port that was never opened.
    EXPECT_EQ(slot_text(slots[0].report), "COM1: " + rig.pty.slave_path() + " (from TALVERIN_COM1)\n" +
                                              "  present\n"
                                              "  driver: ftdi_sio\n"
                                              "  low latency: on\n"
                                              "  receive FIFO trigger: 14 bytes\n"
                                              "  latency timer: 16 ms\n"
                                              "  lines not read: " +
                                              NOT_OPENED_SERIAL + "\n");
    EXPECT_EQ(access.opens, std::vector<std::string>{});
}

// Scripted serial ports, opened with --open.
struct ScriptedRig : Rig {
    // The base class has made the pty by now, so it can be registered and its path taken. The
    // scripted access then answers for that path, and the pty itself is not opened.
    ScriptedRig() {
        pty_as_serial_port();
        open_serial = true;
        path = pty.slave_path();
    }
    // Puts the new slots in place of those of an earlier call, whose readers are destroyed with
    // them: a reference to a reader must be fetched again after this. The report is a copy and
    // stays valid.
    SlotReport survey_one() {
        slots = survey({com(1, path)}, access);
        return slots[0].report;
    }
    std::string path;
    ScriptedAccess access;
    // Declared after access so that it is destroyed first: the readers in it use access.
    std::vector<SurveyedSlot> slots;
};

TEST(PortSurvey, OpenOfASerialPortThatFails) {
    struct Case {
        int open_error;
        bool changed;
        bool terminal;
        std::string reason;
    };
    // changed and terminal matter only where the open succeeds, with error 0. ENXIO and EIO both
    // mean that no device answers, and an error with no text of its own, such as EINVAL, shows the
    // system's message.
    const Case cases[] = {
        {EBUSY, false, true, BUSY_EXCLUSIVE},     {EACCES, false, true, PERMISSION_DENIED},
        {ENXIO, false, true, NO_DEVICE},          {EIO, false, true, NO_DEVICE},
        {ENOENT, false, true, NO_SUCH_NODE},      {EINVAL, false, true, "Invalid argument"},
        {0, true, true, CHANGED},                 {0, false, false, NOT_A_TERMINAL},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so that the script and the recorded calls of one do not reach
        // the next.
        ScriptedRig rig;
        ScriptedAccess::Tty& tty = rig.access.ttys[rig.path];
        tty.open_error = c.open_error;
        tty.changed = c.changed;
        tty.terminal = c.terminal;
        // A good reading of no lines, with error 0, is ready in each case, so the slot can only
        // fail through the open.
        tty.readings = {{0, 0}};
        const SlotReport report = rig.survey_one();
        EXPECT_EQ(report.state, SlotState::ABSENT) << c.reason;
        EXPECT_EQ(report.reason, c.reason);
        // A slot that failed to open leaves nothing behind that a watch could read.
        EXPECT_EQ(rig.slots[0].reader, nullptr);
    }
}

TEST(PortSurvey, NoPermissionIsFoundBeforeAnyOpen) {
    ScriptedRig rig;
    rig.access.denied[rig.path] = EACCES;
    const SlotReport report = rig.survey_one();
    EXPECT_EQ(report.reason, PERMISSION_DENIED);
    // Although --open is set, the access check is the only call: a port that may not be used is
    // not touched.
    EXPECT_EQ(rig.access.calls, std::vector<std::string>{"access " + rig.path});
}

TEST(PortSurvey, ModemLinesAndTheLowLatencyFlagOfAnOpenedPort) {
    ScriptedRig rig;
    ScriptedAccess::Tty& tty = rig.access.ttys[rig.path];
    // The flags of the opened port, as this rig has no flags file in sysfs. The second flag is
    // there so that the low latency bit must be picked out.
    tty.flags = ASYNC_LOW_LATENCY | ASYNC_SKIP_TEST;
    // Used up in order: the survey takes the first, and the two reads below take the others. The
    // second value of a pair is the error, so the last one is a failed read.
    tty.readings = {{TIOCM_DSR | TIOCM_RNG | TIOCM_RTS, 0}, {TIOCM_CTS | TIOCM_DTR, 0}, {std::nullopt, EIO}};
    const SlotReport report = rig.survey_one();
    EXPECT_EQ(report.state, SlotState::PRESENT);
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(slot_text(report), "COM1: " + rig.path + " (from TALVERIN_COM1)\n" +
                                     "  present\n"
                                     "  driver: fakeserial\n"
                                     "  low latency: on\n"
                                     "  lines (TIOCMGET): CTS off, DSR on, DCD off, RI on; DTR off, RTS on\n");
    // Read again while watched, until the device goes.
    LineReader& reader = *rig.slots[0].reader;
    EXPECT_EQ(reader.read(), (LineReading{TIOCM_CTS | TIOCM_DTR, std::nullopt, FROM_TIOCMGET, ""}));
    // An EIO while watching is told as a reading with a reason, not thrown, and it names no source
    // because nothing was read.
    EXPECT_EQ(reader.read(), (LineReading{std::nullopt, std::nullopt, "", DEVICE_GONE}));
    // One open serves all three readings: the reader keeps the port that the survey opened and
    // does not raise the lines anew each time.
    EXPECT_EQ(rig.access.calls, (std::vector<std::string>{"access " + rig.path, "open tty " + rig.path,
                                                          "TIOCMGET " + rig.path, "TIOCMGET " + rig.path,
                                                          "TIOCMGET " + rig.path}));
}

// Where serial_core shows a UART's lines they are read there, never by
// opening the port, even with --open.
TEST(PortSurvey, UartLinesAreReadFromProcWithoutOpening) {
    ScriptedRig rig;
    const unsigned index = 0;  // the fake driver's range is the pty's one minor
    // The file is named after the driver, and the entry in it is found by the port's index in the
    // driver's range. The lines that are on stand last, joined by bars; a line that is missing
    // there is off.
    rig.machine.tree.file("proc/tty/driver/fakeserial", "serinfo:1.0 driver revision:\n" + std::to_string(index) +
                                                           ": uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|DTR\n");
    SlotReport report = rig.survey_one();
    EXPECT_EQ(report.state, SlotState::PRESENT);
    EXPECT_FALSE(report.opened);
    EXPECT_EQ(lines_text(report),
              "lines (" + rig.machine.proc() + "/tty/driver/fakeserial): CTS on, DSR off, DCD off, RI off; DTR on, "
              "RTS off");
    // Written again to play a change of the lines. CD is the name this file uses for the line
    // shown as DCD.
    rig.machine.tree.file("proc/tty/driver/fakeserial",
                          "serinfo:1.0 driver revision:\n0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 DSR|CD\n");
    // The reader made by the survey goes back to the file for each reading, so it sees the new
    // text without a new survey.
    EXPECT_EQ(rig.slots[0].reader->read().modem, TIOCM_DSR | TIOCM_CAR);
    // Checked after the survey and the extra reading, so neither of them opened the port.
    EXPECT_EQ(rig.access.calls, std::vector<std::string>{"access " + rig.path});

    // The entry is still there for the index, but the unknown UART means no device, as type 0 does
    // in sysfs.
    rig.machine.tree.file("proc/tty/driver/fakeserial",
                          "serinfo:1.0 driver revision:\n0: uart:unknown port:000003F8 irq:4\n");
    report = rig.survey_one();
    EXPECT_EQ(report.reason, NO_DEVICE);
}

// Parallel ports need a ppdev node's number (major 99), made for the test
// and only ever "opened" by the scripted access.
struct ParallelRig : Rig {
    ParallelRig() {
        path = nodes.path("parport0");
        // Kept and not asserted here, because a gtest assertion cannot return from a constructor;
        // the tests assert it before they use the node.
        made = mknod(path.c_str(), S_IFCHR | 0600, makedev(99, 0)) == 0;
        // The reading that a case gets if it scripts none: all five lines high.
        access.ppdevs[path].readings = {{0x78, 0}};
    }
    // active is the name of the driver that has the port claimed at this moment, or none; each
    // registered driver has a directory of its own. A later call writes active anew but leaves the
    // directories of earlier calls.
    void users(const std::string& active, const std::vector<std::string>& registered = {}) const {
        machine.tree.dir("proc/sys/dev/parport/parport0/devices");
        machine.tree.file("proc/sys/dev/parport/parport0/devices/active", active + "\n");
        for (const std::string& name : registered) machine.tree.dir("proc/sys/dev/parport/parport0/devices/" + name);
    }
    SlotReport survey_one() {
        slots = survey({lpt(1, path)}, access);
        return slots[0].report;
    }
    std::string path;
    bool made = false;
    ScriptedAccess access;
    std::vector<SurveyedSlot> slots;
};

TEST(PortSurvey, ParallelStatusIsClaimedForOnlyWhenNoOtherDriverUsesThePort) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    struct Case {
        const char* what;
        std::function<void(ParallelRig&)> prepare;
        SlotState state;
        std::string reason;
        std::string hint;
        std::string lines;
        std::vector<std::string> calls;  // after the access check; @ is the node
    };
    // Expected only in the lp case: plip holds the port in the same way, but gets no hint.
    const std::string LP_HINT =
        "the kernel's printer driver (lp) holds the parallel ports; free them with: sudo rmmod lp";
    // The node is opened twice when all goes well: first to ask for its modes, which shows that it
    // is a ppdev node with a port behind it, then to claim it and read the status. Where the calls
    // are empty, the parport tree or another opener settled it before any open.
    const Case cases[] = {
        {"free", [](ParallelRig& rig) { rig.users("none"); }, SlotState::PRESENT, "", "",
         "lines (PPRSTATUS 0x78): BUSY high, ACK high, PAPER-OUT high, SELECT high, ERROR high",
         {"open ppdev @", "PPGETMODES @", "close @", "open ppdev @", "claim, PPRSTATUS, release @", "close @"}},
        {"the printer driver",
         [](ParallelRig& rig) {
             rig.users("none", {"lp"});
             // The loaded module is set up along with its registration on the port, so that the
             // advice to remove it fits the machine.
             rig.machine.tree.dir("sys/module/lp");
         },
         SlotState::ABSENT, PRINTER_DRIVER, LP_HINT, "", {}},
        {"another program's ppdev, claimed", [](ParallelRig& rig) { rig.users("ppdev0"); }, SlotState::ABSENT,
         "held by another program through ppdev (ppdev0)", "", "", {}},
        {"another driver", [](ParallelRig& rig) { rig.users("none", {"plip"}); }, SlotState::ABSENT,
         "held by the kernel driver plip", "", "", {}},
        {"no such port", [](ParallelRig& rig) { rig.machine.tree.dir("proc/sys/dev/parport/parport1"); },
         SlotState::ABSENT, NO_DEVICE, "", "", {}},
        {"users not shown", [](ParallelRig&) {}, SlotState::PRESENT, "", "",
         std::string("lines not read: ") + PARPORT_UNSEEN, {"open ppdev @", "PPGETMODES @", "close @"}},
        {"no ppdev", [](ParallelRig& rig) {
             rig.users("none");
             // ENOTTY means that the node does not know the request at all, so it is no ppdev
             // node; ENODEV in the next case means that it does, but has no port.
             rig.access.ppdevs[rig.path].modes_error = ENOTTY;
         },
         SlotState::ABSENT, NOT_PPDEV, "", "", {"open ppdev @", "PPGETMODES @", "close @"}},
        {"no port behind the node", [](ParallelRig& rig) {
             rig.users("none");
             rig.access.ppdevs[rig.path].modes_error = ENODEV;
         },
         SlotState::ABSENT, NO_DEVICE, "", "", {"open ppdev @", "PPGETMODES @", "close @"}},
        {"taken exclusively in between", [](ParallelRig& rig) {
             rig.users("none");
             // The users looked free, but the claim still failed: another driver can take the port
             // between the look and the claim. ENXIO here means busy, unlike at the open of a
             // serial port, where it means no device.
             rig.access.ppdevs[rig.path].readings = {{std::nullopt, ENXIO}};
         },
         SlotState::ABSENT, BUSY_EXCLUSIVE, "", "",
         {"open ppdev @", "PPGETMODES @", "close @", "open ppdev @", "claim, PPRSTATUS, release @", "close @"}},
        {"a claim refused otherwise", [](ParallelRig& rig) {
             rig.users("none");
             // An error that does not say who has the port leaves the slot present; just the lines
             // are missing, with the system's message as the reason.
             rig.access.ppdevs[rig.path].readings = {{std::nullopt, EINVAL}};
         },
         SlotState::PRESENT, "", "", "lines not read: cannot be claimed: Invalid argument",
         {"open ppdev @", "PPGETMODES @", "close @", "open ppdev @", "claim, PPRSTATUS, release @", "close @"}},
        {"open in another program", [](ParallelRig& rig) {
             rig.users("none");
             rig.machine.process(99, "lpd");
             // The parport tree says the port is free, but another process has the node open and
             // could claim it at any time, so it is not even opened here.
             rig.machine.holds_open(99, 3, rig.path);
         },
         SlotState::PRESENT, "", "", std::string("lines not read: ") + NOT_CLAIMED_OPEN_ELSEWHERE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParallelRig rig;
        ASSERT_TRUE(rig.made);
        c.prepare(rig);
        const SlotReport report = rig.survey_one();
        EXPECT_EQ(report.state, c.state);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.hint, c.hint);
        EXPECT_EQ(lines_text(report), c.lines);
        // The access check comes first in all these cases, so it stands here once and not in each
        // list.
        std::vector<std::string> calls{"access " + rig.path};
        // Works on a copy, as the cases are const. Each call must hold an @: without one, find
        // returns npos and replace throws.
        for (std::string call : c.calls) calls.push_back(call.replace(call.find('@'), 1, rig.path));
        EXPECT_EQ(rig.access.calls, calls);
    }
}

// A locked parallel port is neither opened nor claimed, nor even checked
// for access, as the program finds the lock before it opens the node.
TEST(PortSurvey, LockedParallelPortIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::function<void(ParallelRig&)> locks[] = {
        [](ParallelRig& rig) {
            rig.machine.process(99, "lpd");
            // The name comes from the last part of the path here, since the node is in a temporary
            // directory and not in /dev.
            rig.machine.lock_file("LCK..parport0", "99\n");
        },
        [](ParallelRig& rig) {
            rig.machine.process(99, "lpd");
            rig.machine.flock_held(99, rig.path);
        },
    };
    for (const auto& lock : locks) {
        ParallelRig rig;
        ASSERT_TRUE(rig.made);
        // The port is free as far as the parport tree goes, so the lock alone must keep the survey
        // off it.
        rig.users("none");
        lock(rig);
        const SlotReport report = rig.survey_one();
        EXPECT_EQ(report.state, SlotState::LOCKED);
        // An assertion, because the lines after it index the first holder.
        ASSERT_EQ(report.holders.size(), 1u);
        EXPECT_EQ(report.holders[0].pid, 99);
        EXPECT_EQ(report.holders[0].name, "lpd");
        EXPECT_EQ(rig.access.calls, std::vector<std::string>{});
    }
}

// Watched, the port is claimed anew for each reading, and no longer once
// another driver has taken it.
TEST(PortSurvey, ParallelReadingsWhileWatched) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ParallelRig rig;
    ASSERT_TRUE(rig.made);
    rig.users("none");
    // The survey itself takes 0x78, so 0x3F is left for the first reading of the watch.
    rig.access.ppdevs[rig.path].readings = {{0x78, 0}, {0x3F, 0}};
    // The report is not needed; the call is made for the reader that it leaves in slots.
    rig.survey_one();
    LineReader& reader = *rig.slots[0].reader;
    EXPECT_EQ(reader.read(), (LineReading{std::nullopt, 0x3F, FROM_PPRSTATUS, ""}));
    // Another program takes the port after a good reading, so the reader must look at the users
    // again each time and not trust what the survey found.
    rig.users("ppdev0");
    // Drops the calls of the survey and of the first reading, so that the check below sees the
    // refused reading alone.
    rig.access.calls.clear();
    EXPECT_EQ(reader.read().not_read, "held by another program through ppdev (ppdev0) now, so it is not claimed");
    EXPECT_EQ(rig.access.calls, std::vector<std::string>{});
}

}  // namespace
}  // namespace talverin::testing
