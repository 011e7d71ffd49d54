// Opening the devices that the environment names: only a tty serves a COM
// slot and only a ppdev node an LPT slot; anything else is turned away
// without being changed. No real port of the machine is opened.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/holding_child.h"
#include "support/pty_pair.h"
#include "hosted_ports/scoped_env.h"
#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/hosted_port_bus.h"
#include "platform/hosted/hosted_port_table.h"
#include "platform_hosted/temp_tree.h"

namespace talverin::testing {
namespace {

enum class Node { REGULAR_FILE, DIRECTORY, FIFO, MISSING, DEV_NULL, LOCKED_PTY, PTY };

// One node offered to one kind of slot. The serial flag picks the open call, and both the failure
// kind and the exact reason text are compared.
struct RefusalCase {
    Node node;
    bool serial;
    NodeFailure failure;
    std::string reason;
};

// These words become part of the test names, in which GoogleTest allows no spaces or punctuation.
const char* node_name(Node node) {
    switch (node) {
    case Node::REGULAR_FILE:
        return "RegularFile";
    case Node::DIRECTORY:
        return "Directory";
    case Node::FIFO:
        return "Fifo";
    case Node::MISSING:
        return "Missing";
    case Node::DEV_NULL:
        return "DevNull";
    case Node::LOCKED_PTY:
        return "LockedPty";
    case Node::PTY:
        return "Pty";
    }
    // The switch has no default, so a compiler can warn about a new enumerator without a name;
    // this return covers a value outside the enum.
    return "";
}

// A FIFO named as a COM slot: FifoAsSerial.
std::string name_of(const RefusalCase& c) {
    return std::string(node_name(c.node)) + (c.serial ? "AsSerial" : "AsParallel");
}

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << name_of(c); }

class Refusals : public ::testing::TestWithParam<RefusalCase> {
protected:
    // Makes the node when it is asked for and returns its path. GoogleTest builds a new fixture
    // for each case, so the file or FIFO of one case is not there in the next, and MISSING names a
    // path that nothing has created.
    std::string path_of(Node node) {
        switch (node) {
        case Node::REGULAR_FILE:
            tree_.file("plain", "data");
            return tree_.path("plain");
        case Node::DIRECTORY:
            return tree_.root();
        case Node::FIFO:
            // Nobody holds the other end, so a blocking open for reading or writing alone would
            // hang here; the refusal has to come without such a wait.
            mkfifo(tree_.path("fifo").c_str(), 0600);
            return tree_.path("fifo");
        case Node::MISSING:
            return tree_.path("nothing");
        case Node::DEV_NULL:
            return "/dev/null";
        case Node::LOCKED_PTY:
            return locked_.slave_path();
        case Node::PTY:
            return pty_.slave_path();
        }
        return "";
    }

    TempTree tree_;
    // Passing false leaves the slave side locked: its node exists and is a character device, but
    // opening it fails with an input/output error.
    PtyPair locked_{false};
    PtyPair pty_;
    // Declared before the opener, which is given this stream: members are built in this order and
    // destroyed in reverse.
    std::ostringstream notes_;
    DevicePortOpener opener_{notes_};
};

TEST_P(Refusals, OnlyTheRightKindOfDeviceIsTaken) {
    const RefusalCase& c = GetParam();
    // Taken in every case, though it matters most for PTY, where the path handed to the parallel
    // opener is this very tty.
    const termios before = pty_.settings();
    const std::string path = path_of(c.node);
    OpenedPort opened = c.serial ? opener_.open_serial(path, "COM1") : opener_.open_parallel(path, "LPT1");
    // A refused open hands back no registers, and the failure kind and reason say why.
    EXPECT_EQ(opened.registers, nullptr);
    EXPECT_EQ(opened.failure, c.failure);
    EXPECT_EQ(opened.reason, c.reason);
    const termios after = pty_.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// The kind of slot decides the wording once a node is a character device: /dev/null is "not a
// terminal" for COM and "not a ppdev parallel port" for LPT. MISSING and LOCKED_PTY carry the
// system's error text instead. A pty offered as serial is not listed because it would be accepted.
INSTANTIATE_TEST_SUITE_P(
    Nodes, Refusals,
    ::testing::Values(RefusalCase{Node::REGULAR_FILE, true, NodeFailure::REFUSED, "not a character device"},
                      RefusalCase{Node::DIRECTORY, true, NodeFailure::REFUSED, "not a character device"},
                      RefusalCase{Node::FIFO, true, NodeFailure::REFUSED, "not a character device"},
                      RefusalCase{Node::REGULAR_FILE, false, NodeFailure::REFUSED, "not a character device"},
                      RefusalCase{Node::MISSING, true, NodeFailure::MISSING, "No such file or directory"},
                      RefusalCase{Node::MISSING, false, NodeFailure::MISSING, "No such file or directory"},
                      RefusalCase{Node::DEV_NULL, true, NodeFailure::REFUSED, "not a terminal"},
                      RefusalCase{Node::DEV_NULL, false, NodeFailure::REFUSED, "not a ppdev parallel port"},
                      RefusalCase{Node::PTY, false, NodeFailure::REFUSED, "not a ppdev parallel port"},
                      // A node that exists but cannot be opened.
                      RefusalCase{Node::LOCKED_PTY, true, NodeFailure::NO_HARDWARE, "Input/output error"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return name_of(param.param); });

// /dev/null, which any program may lock, is refused for what it is even
// while another process holds a lock on it: its number says it is no port,
// so no lock of it is looked for or taken.
TEST(Refusals, NodeThatIsNoPortIsRefusedAsSuchWhileAnotherProgramLocksIt) {
    const HoldingChild holder("/dev/null", HoldingChild::Hold::SHARED_FLOCK);
    // Without this check the test could pass with no lock in place and prove nothing about it.
    ASSERT_TRUE(holder.holding()) << std::strerror(holder.error());
    std::ostringstream notes;
    DevicePortOpener opener{notes};
    const OpenedPort as_serial = opener.open_serial("/dev/null", "COM1");
    EXPECT_EQ(as_serial.registers, nullptr);
    EXPECT_EQ(as_serial.reason, "not a terminal");
    const OpenedPort as_parallel = opener.open_parallel("/dev/null", "LPT1");
    EXPECT_EQ(as_parallel.registers, nullptr);
    EXPECT_EQ(as_parallel.reason, "not a ppdev parallel port");
    EXPECT_EQ(notes.str(), "");
}

TEST(SystemConsole, TtyTheKernelWritesItsConsoleToIsRefusedUntouched) {
    PtyPair pty;
    const termios before = pty.settings();
    struct stat node {};
    // The pty's device number is needed to describe it in the made-up sysfs tree below.
    ASSERT_EQ(stat(pty.slave_path().c_str(), &node), 0);
    TempTree sysfs;
    sysfs.dir("class/tty/console");
    sysfs.dir("class/tty/ttyFAKE0");
    sysfs.file("class/tty/console/active", "tty0 ttyFAKE0\n");
    // Links the invented name ttyFAKE0 to the pty by its major:minor number. The pty's own path
    // does not contain that name, so the opener can recognise the console only through the number.
    sysfs.file("class/tty/ttyFAKE0/dev",
               std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev)) + "\n");
    std::ostringstream notes;
    // The second argument puts the temporary tree in place of the system's sysfs, so the machine's
    // real consoles play no part.
    DevicePortOpener opener(notes, sysfs.root());
    const OpenedPort opened = opener.open_serial(pty.slave_path(), "COM1");
    EXPECT_EQ(opened.registers, nullptr);
    EXPECT_EQ(opened.failure, NodeFailure::REFUSED);
    EXPECT_EQ(opened.reason, "the system console");
    EXPECT_EQ(pty.settings().c_lflag, before.c_lflag);

    // The same tty is taken once it is no console.
    sysfs.file("class/tty/console/active", "tty0\n");
    // The same opener now accepts the pty, which shows that the list of active consoles is read
    // again at each open, and that the console entry was the cause of the refusal.
    EXPECT_NE(opener.open_serial(pty.slave_path(), "COM1").registers, nullptr);
}

TEST(SharedDevice, DeviceHeldByOneSlotIsRefusedToTheNext) {
    PtyPair pty;
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    // The first port stays open to the end of the test, because the refusals below depend on COM1
    // still holding the device.
    const OpenedPort first = opener.open_serial(pty.slave_path(), "COM1");
    ASSERT_NE(first.registers, nullptr);
    // Both kinds of slot get "already COM1". For the parallel one this also shows the order of the
    // checks: a pty is no ppdev port, yet the holder is reported first.
    for (const bool serial : {true, false}) {
        const OpenedPort second =
            serial ? opener.open_serial(pty.slave_path(), "COM2") : opener.open_parallel(pty.slave_path(), "LPT1");
        EXPECT_EQ(second.registers, nullptr);
        EXPECT_EQ(second.failure, NodeFailure::REFUSED);
        EXPECT_EQ(second.reason, "already COM1");
    }
}

// The table as the hosted program builds it, with every slot named in the
// environment.
TEST(HostedPorts, EnvironmentNamedDevicesMakeTheTable) {
    // COM1 gets a working tty, while COM2, COM3 and LPT1 each fail for a different reason. The
    // remaining slots are set to none, so the table does not reach for real ports.
    PtyPair pty;
    PtyPair locked(false);
    TempTree tree;
    tree.file("plain");
    ScopedEnv env;
    env.set("TALVERIN_COM1", pty.slave_path());
    env.set("TALVERIN_COM2", tree.path("plain"));
    env.set("TALVERIN_COM3", locked.slave_path());
    env.set("TALVERIN_COM4", "none");
    env.set("TALVERIN_LPT1", "/dev/null");
    for (const char* name : {"TALVERIN_LPT2", "TALVERIN_LPT3", "TALVERIN_LPT4"}) env.set(name, "none");
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    HostedPortTable table(opener, notes);
    HostedPortBus bus(table);

    const std::uint16_t com[] = {table.com_port_base(0), table.com_port_base(1), table.com_port_base(2),
                                 table.com_port_base(3)};
    const std::uint16_t lpt[] = {table.lpt_port_base(0), table.lpt_port_base(1), table.lpt_port_base(2),
                                 table.lpt_port_base(3)};
    // A slot without a usable device has base 0. Index 0 is COM1, which keeps its usual base 0x3F8
    // although the slots after it failed.
    EXPECT_EQ(std::vector<std::uint16_t>(std::begin(com), std::end(com)),
              (std::vector<std::uint16_t>{0x3F8, 0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint16_t>(std::begin(lpt), std::end(lpt)), (std::vector<std::uint16_t>{0, 0, 0, 0}));
    // Failed slots give one line each, COM before LPT and in slot order; slots set to none give no
    // line.
    EXPECT_EQ(notes.str(), "talverin: COM2 " + tree.path("plain") + ": not a character device\n" +
                               "talverin: COM3 " + locked.slave_path() + ": Input/output error\n" +
                               "talverin: LPT1 /dev/null: not a ppdev parallel port\n");

    // A write to the base address must come out at the other end of the pty, which ties the
    // table's entry to the opened device.
    bus.port_out(0x3F8, 0x05);
    EXPECT_EQ(pty.received(), std::vector<std::uint8_t>{0x05});
    pty.send({0x1B});
    std::uint8_t lsr = 0;
    // 0x3FD is the base plus 5, the line status register, whose bit 0 is set when a received byte
    // is waiting. The byte may take a moment to cross the pty, so the status is polled, but at
    // most 1000 times, so that a lost byte fails the test instead of hanging it.
    for (int polls = 0; polls < 1000 && (lsr & 0x01) == 0; ++polls) lsr = bus.port_in(0x3FD);
    EXPECT_EQ(lsr & 0x01, 0x01);
    EXPECT_EQ(bus.port_in(0x3F8), 0x1B);
}

// A slot's value comes from the environment: a path with an escape
// sequence, a line end or bytes that are no UTF-8 is shown escaped in
// every line that names the port, so it can neither drive the terminal
// nor forge a line; a plain UTF-8 path is shown as it is.
struct HostileValue {
    const char* name;
    std::string bytes;  // a name in the value's path
    std::string shown;  // as the lines show it
};

void PrintTo(const HostileValue& c, std::ostream* os) { *os << c.name; }

class HostileSlotValues : public ::testing::TestWithParam<HostileValue> {};

TEST_P(HostileSlotValues, AreShownEscapedWhereverThePortIsNamed) {
    const HostileValue& c = GetParam();
    PtyPair pty;
    TempTree tree;
    // COM1 is a link of that name to a pty; COM2 names nothing; COM3 is
    // no remote port's form.
    ASSERT_EQ(symlink(pty.slave_path().c_str(), tree.path(c.bytes).c_str()), 0);
    ScopedEnv env;
    env.set("TALVERIN_COM1", tree.path(c.bytes));
    env.set("TALVERIN_COM2", tree.path("missing/" + c.bytes));
    env.set("TALVERIN_COM3", "rfc2217://" + c.bytes);
    for (const char* name : {"TALVERIN_COM4", "TALVERIN_LPT1", "TALVERIN_LPT2", "TALVERIN_LPT3", "TALVERIN_LPT4"}) {
        env.set(name, "none");
    }
    std::ostringstream notes;
    DevicePortOpener opener(notes);
    HostedPortTable table(opener, notes);
    HostedPortBus bus(table);
    EXPECT_EQ(table.com_port_base(0), 0x3F8);
    EXPECT_EQ(table.com_port_base(1), 0);
    EXPECT_EQ(table.com_port_base(2), 0);
    EXPECT_EQ(notes.str(), "talverin: COM2 " + tree.path("missing/" + c.shown) + ": No such file or directory\n" +
                               "talverin: COM3 rfc2217://" + c.shown + ": not rfc2217://HOST:PORT\n");
    EXPECT_EQ(table.present_ports(), "COM1 " + tree.path(c.shown));

    notes.str("");
    pty.close_master();
    bus.port_out(0x3F8, 0x05);
    EXPECT_EQ(notes.str(), "talverin: COM1 " + tree.path(c.shown) + ": the device is gone\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostileSlotValues,
    ::testing::Values(HostileValue{"TerminalTitleAndClear", "x\x1b]0;pwned\a\x1b[2J", "x\\e]0;pwned\\x07\\e[2J"},
                      HostileValue{"ForgedLine", "a\ntalverin: done", "a\\ntalverin: done"},
                      HostileValue{"CarriageReturn", "over\rwrite", "over\\rwrite"},
                      HostileValue{"InvalidUtf8", "caf\xe9", "caf\\xE9"},
                      HostileValue{"Backslash", "back\\slash", "back\\\\slash"},
                      HostileValue{"Utf8Kept", "café", "café"}),
    [](const ::testing::TestParamInfo<HostileValue>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
