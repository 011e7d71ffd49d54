// A tty's FIFO trigger and latency timer, cut to the least while its port
// is held and put back exactly afterwards, through a fake sysfs tree: the
// machine's /sys and its ports are never touched.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hosted/device_port_opener.h"
#include "platform/hosted/line_delays.h"
#include "platform_hosted/temp_tree.h"
#include "support/pty_pair.h"

namespace talverin::testing {
namespace {

const dev_t DEVICE = makedev(188, 0);
const std::string LABEL = "COM1 /dev/ttyUSB0";
const std::string USB_TTY = "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0";
const std::string RX_TRIG = "class/tty/ttyUSB0/rx_trig_bytes";
const std::string LATENCY = "bus/usb-serial/devices/ttyUSB0/latency_timer";
constexpr long LONG_AGO = 1'000'000'000;  // a stamp no write leaves behind

std::string char_entry(dev_t device) {
    return "dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

void link_device(const TempTree& sysfs, dev_t device, const std::string& target) {
    sysfs.dir("dev/char");
    ASSERT_EQ(symlink(target.c_str(), sysfs.path(char_entry(device)).c_str()), 0);
}

std::optional<std::string> contents(const TempTree& tree, const std::string& relative) {
    std::ifstream file(tree.path(relative), std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

long modified(const TempTree& tree, const std::string& relative) {
    struct stat file {};
    return stat(tree.path(relative).c_str(), &file) == 0 ? file.st_mtime : -1;
}

// An attribute planted with `found`, stamped long ago.
void plant(const TempTree& sysfs, const std::string& relative, const std::string& found) {
    sysfs.dir(std::filesystem::path(relative).parent_path().string());
    sysfs.file(relative, found);
    sysfs.stamp(relative, LONG_AGO);
}

struct Attribute {
    std::optional<std::string> found;  // none: the tty does not have it
    std::string held;                  // while the port is held
};

struct SettingCase {
    const char* what;
    Attribute rx_trig;
    Attribute latency;
};

TEST(LineDelays, SetWhileHeldAndPutBackExactly) {
    const SettingCase cases[] = {
        {"both", {"14\n", "1\n"}, {"16\n", "1\n"}},
        {"only the latency timer", {std::nullopt, ""}, {"16\n", "1\n"}},
        {"only the FIFO trigger, read without a line end", {"8", "1\n"}, {std::nullopt, ""}},
        {"neither", {std::nullopt, ""}, {std::nullopt, ""}},
        {"a trigger already at 1", {"1\n", "1\n"}, {"16\n", "1\n"}},
        {"text that is no number", {"none\n", "none\n"}, {"", ""}},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree sysfs;
        link_device(sysfs, DEVICE, USB_TTY);
        sysfs.dir("class/tty/ttyUSB0");
        sysfs.dir("bus/usb-serial/devices/ttyUSB0");
        const std::pair<std::string, Attribute> attributes[] = {{RX_TRIG, c.rx_trig}, {LATENCY, c.latency}};
        for (const auto& [path, attribute] : attributes) {
            if (attribute.found) plant(sysfs, path, *attribute.found);
        }
        std::ostringstream notes;
        auto delays = LineDelays::set_least(DEVICE, sysfs.root(), LABEL, notes);
        ASSERT_NE(delays, nullptr);
        for (const auto& [path, attribute] : attributes) {
            EXPECT_EQ(contents(sysfs, path), attribute.found ? std::optional(attribute.held) : std::nullopt) << path;
        }
        delays.reset();
        for (const auto& [path, attribute] : attributes) {
            EXPECT_EQ(contents(sysfs, path), attribute.found) << path;
            // Left alone is never written, not even with the same text.
            if (attribute.found && attribute.held == *attribute.found) {
                EXPECT_EQ(modified(sysfs, path), LONG_AGO) << path;
            }
        }
        EXPECT_EQ(notes.str(), "");
    }
}

// The tty's name is taken from the link's last component only, and only
// when the link has the shape of a tty class device: anything else finds
// no tty, so nothing where a careless join of the name would lead is
// touched.
TEST(LineDelays, LinkThatIsNoTtyClassDeviceIsIgnored) {
    struct LinkCase {
        const char* target;  // none: dev/char holds a plain file
        std::vector<std::string> lures;
    };
    const LinkCase cases[] = {
        {"../../../../etc/passwd", {"class/tty/passwd/rx_trig_bytes", "bus/usb-serial/devices/passwd/latency_timer"}},
        {"../../devices/virtual/tty/..", {"class/rx_trig_bytes", "bus/usb-serial/latency_timer"}},
        {"../../devices/virtual/tty/", {"class/tty/rx_trig_bytes", "bus/usb-serial/devices/latency_timer"}},
        {"../../devices/virtual/tty/tty.S0", {"class/tty/tty.S0/rx_trig_bytes"}},
        {"ttyUSB0", {RX_TRIG, LATENCY}},
        {nullptr, {RX_TRIG, LATENCY}},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.target != nullptr ? c.target : "a plain file");
        TempTree sysfs;
        if (c.target != nullptr) {
            link_device(sysfs, DEVICE, c.target);
        } else {
            sysfs.dir("dev/char");
            sysfs.file(char_entry(DEVICE), USB_TTY);
        }
        for (const std::string& lure : c.lures) plant(sysfs, lure, "16\n");
        std::ostringstream notes;
        LineDelays::set_least(DEVICE, sysfs.root(), LABEL, notes).reset();
        for (const std::string& lure : c.lures) {
            EXPECT_EQ(contents(sysfs, lure), "16\n") << lure;
            EXPECT_EQ(modified(sysfs, lure), LONG_AGO) << lure;
        }
        EXPECT_EQ(notes.str(), "");
    }
}

// As a user without root's power over permissions (the tests may run as
// root): a latency timer only root may write is named, with the cure, and
// left as it was; the FIFO trigger beside it is still set and put back.
TEST(LineDelays, AttributeThatCannotBeWrittenIsNamedOnceAndLeftAsItWas) {
    TempTree sysfs;
    link_device(sysfs, DEVICE, USB_TTY);
    plant(sysfs, RX_TRIG, "14\n");
    plant(sysfs, LATENCY, "16\n");
    ASSERT_EQ(chmod(sysfs.path(RX_TRIG).c_str(), 0666), 0);
    ASSERT_EQ(chmod(sysfs.path(LATENCY).c_str(), 0444), 0);

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        constexpr uid_t NOBODY = 65534;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(77);
        std::string report;
        {
            std::ostringstream notes;
            auto delays = LineDelays::set_least(DEVICE, sysfs.root(), LABEL, notes);
            report = contents(sysfs, RX_TRIG).value_or("missing") + "|" + notes.str();
        }
        const bool sent = write(pipe_ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        _exit(sent ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string report;
    char chunk[512];
    for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) report.append(chunk, got);
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become an unprivileged user";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(report, "1\n|talverin: COM1 /dev/ttyUSB0: cannot set the latency timer from 16 ms to 1 ms (Permission "
                      "denied); the link will be slow\n"
                      "talverin: hint: set it before the run with: echo 1 | sudo tee " +
                          sysfs.path(LATENCY) + "\n");
    EXPECT_EQ(contents(sysfs, LATENCY), "16\n");
    EXPECT_EQ(modified(sysfs, LATENCY), LONG_AGO);
    EXPECT_EQ(contents(sysfs, RX_TRIG), "14\n");
}

// A signal that ends the process while the port is held (Ctrl-\ from the
// keyboard, kill -USR1, a fault) puts both back before the process ends
// by it.
TEST(LineDelays, PutBackByASignalThatEndsTheProcess) {
    for (const int signal_number : {SIGQUIT, SIGUSR1, SIGSEGV}) {
        SCOPED_TRACE(signal_number);
        TempTree sysfs;
        link_device(sysfs, DEVICE, USB_TTY);
        plant(sysfs, RX_TRIG, "14\n");
        plant(sysfs, LATENCY, "16\n");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // No core from this child.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            std::ostringstream notes;
            auto delays = LineDelays::set_least(DEVICE, sysfs.root(), LABEL, notes);
            if (contents(sysfs, LATENCY) != "1\n" || contents(sysfs, RX_TRIG) != "1\n") _exit(2);
            raise(signal_number);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Under a sanitizer, its runtime reports a SIGSEGV and exits.
        EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == signal_number
                                        : signal_number == SIGSEGV && WEXITSTATUS(status) != 2 &&
                                              WEXITSTATUS(status) != 3)
            << "status " << status;
        EXPECT_EQ(contents(sysfs, RX_TRIG), "14\n");
        EXPECT_EQ(contents(sysfs, LATENCY), "16\n");
    }
}

// The serial port as the hosted platform opens it: the pty's own number
// leads to the fake tree's tty, whose delays are cut while the port object
// lives and back once it is gone.
TEST(LineDelays, HeldForAsLongAsTheSerialPort) {
    PtyPair pty;
    struct stat node {};
    ASSERT_EQ(stat(pty.slave_path().c_str(), &node), 0);
    TempTree sysfs;
    link_device(sysfs, node.st_rdev, USB_TTY);
    plant(sysfs, RX_TRIG, "14\n");
    plant(sysfs, LATENCY, "16\n");
    std::ostringstream notes;
    DevicePortOpener opener(notes, sysfs.root());
    OpenedPort opened = opener.open_serial(pty.slave_path(), "COM1");
    ASSERT_NE(opened.registers, nullptr);
    EXPECT_EQ(contents(sysfs, RX_TRIG), "1\n");
    EXPECT_EQ(contents(sysfs, LATENCY), "1\n");
    opened.registers.reset();
    EXPECT_EQ(contents(sysfs, RX_TRIG), "14\n");
    EXPECT_EQ(contents(sysfs, LATENCY), "16\n");
    EXPECT_EQ(notes.str(), "");
}

}  // namespace
}  // namespace talverin::testing
