// Hints at the cure where a port cannot be used for a common reason: the
// texts, and the nodes that bring them on. No port of the machine is
// opened: the nodes are pseudo-terminals and nodes made for the test.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/port_hints.h"
#include "platform_hosted/temp_tree.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

// Checks when a hint at a cure is given, and its exact words. The group and printer driver hints
// are asked for directly, with a made-up stat and a fake sysfs tree; the USB printer refusal goes
// through the port opener, and the last test reads the hosted program's error output. Tests that
// need root or a group named dialout skip themselves where it is missing. The expected texts name
// the effective user, or nobody where the program runs as that user.
std::string user_running() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

// Joining the group helps only if the group may both read and write: 0660 is hinted, 0640 lacks
// the write bit and 0600 gives the group nothing. The stat is filled in by hand, so no such node
// need exist, but the group's number must be real for its name to be found.
TEST(PortHints, GroupOfANodeOpenToItsGroup) {
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "needs a group named dialout";
    struct Case {
        mode_t mode;
        bool hinted;
    };
    for (const Case c : {Case{0660, true}, Case{0600, false}, Case{0640, false}}) {
        struct stat node {};
        node.st_mode = S_IFCHR | c.mode;
        node.st_gid = dialout->gr_gid;
        const std::string expected = c.hinted ? "/dev/ttyUSB0 is open to the group dialout; join it with: sudo "
                                                "usermod -aG dialout " + user_running() + " (then log in again)"
                                              : "";
        // A failure shows the mode in decimal: 432 for 0660, 384 for 0600, 416 for 0640.
        EXPECT_EQ(group_permission_hint("/dev/ttyUSB0", node), expected) << c.mode;
    }
}

// The ppdev directory alone must bring no hint, so the first check has to come before lp is added
// to the same tree.
TEST(PortHints, PrinterDriverOnlyWhileItIsLoaded) {
    TempTree sysfs;
    sysfs.dir("module/ppdev");
    EXPECT_EQ(printer_driver_hint(sysfs.root()), "");
    sysfs.dir("module/lp");
    EXPECT_EQ(printer_driver_hint(sysfs.root()),
              "the kernel's printer driver (lp) holds the parallel ports; free them with: sudo rmmod lp");
}

// A USB printer port is turned away by its device number, never opened.
TEST(PortHints, UsbPrinterPortIsRefusedUnopened) {
    EXPECT_TRUE(is_usb_printer_port(makedev(180, 0)));
    EXPECT_FALSE(is_usb_printer_port(makedev(99, 0)));  // /dev/parport0
    // The checks on the number alone come first, so they run without root too.
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    TempTree tree;
    const std::string path = tree.path("lp0");
    // The node has a printer's number but lies in the temporary tree, so the refusal cannot rest
    // on a path under /dev.
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(180, 0)), 0);
    std::ostringstream notes;
    DevicePortOpener opener(notes, tree.root());
    const OpenedPort opened = opener.open_parallel(path, "LPT1");
    EXPECT_EQ(opened.registers, nullptr);
    EXPECT_EQ(opened.failure, NodeFailure::REFUSED);
    EXPECT_EQ(opened.reason, "a USB printer port, not a parallel port");
    EXPECT_EQ(opened.hint, path + " is a USB printer port: it carries print data but none of the lines the card "
                                  "writer's handshake needs; use a parallel port card (/dev/parportN, through "
                                  "ppdev) or a USB serial adapter");
}

// The hosted program run by a user outside the group of its only port: the
// note, the cure, and that no port is present at all.
TEST(PortHints, HostedProgramTellsAUserOutsideThePortsGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a tty to the group dialout and run talverin as nobody";
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "needs a group named dialout";
    PtyPair pty;
    // Root owns the node and nobody is outside its group, so with mode 0660 the open fails with a
    // permission error while the group hint still applies.
    ASSERT_EQ(chown(pty.slave_path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(pty.slave_path().c_str(), 0660), 0);
    TempTree tree;
    const std::string program = tree.path("talverin");
    // The user nobody may be unable to reach the build directory, so the program runs from a copy
    // in the temporary tree, made executable for others below.
    std::filesystem::copy_file(built_program("talverin"), program);
    chmod(program.c_str(), 0755);
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}};
    options.working_dir = tree.root();
    options.as_user = NOBODY;
    tree.dir("SRC");
    tree.file("SRC/A.TXT", "abc");
    SpawnedChild child(program, {tree.path("SRC")}, options);
    const std::string no_port = "talverin: hint: no serial or parallel port is present";
    // The program runs on until it is interrupted, so SIGINT waits for the last hint to appear;
    // sent sooner, it could cut the output short. After about 10 seconds of sleeps the loop gives
    // up without failing, and the comparison below reports what is missing.
    for (int waited = 0; waited < 10000 && child.err_so_far().find(no_port) == std::string::npos; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.send(SIGINT);
    const ChildResult result = child.wait();
    EXPECT_EQ(result.exit_code, 1);
    // Comparing the whole text fixes the order, failure, cure, then no port at all, and that each
    // is said once. The name is written out as nobody because user_running() would give root, the
    // user of the test itself.
    EXPECT_EQ(result.err, "talverin: COM1 " + pty.slave_path() + ": Permission denied\n" + "talverin: hint: " +
                              pty.slave_path() +
                              " is open to the group dialout; join it with: sudo usermod -aG dialout nobody (then log "
                              "in again)\n" +
                              no_port + "; name the card writer's with TALVERIN_COM1..TALVERIN_COM4 or "
                                        "TALVERIN_LPT1..TALVERIN_LPT4, e.g. TALVERIN_COM1=/dev/ttyUSB0\n");
}

}  // namespace
}  // namespace talverin::testing
