#pragma once
// A machine for talverin-ports to look at: fake sysfs and procfs trees and
// a lock directory under one temporary tree, with pseudo-terminals and
// nodes made for the test as the ports. Nothing of the machine's own /sys,
// /proc, /var/lock or ports is read.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/hosted/port_slot_setting.h"
#include "platform_hosted/temp_tree.h"
#include "ports/survey_setup.h"

namespace talverin::testing {

inline dev_t device_of(const std::string& path) {
    struct stat node {};
    stat(path.c_str(), &node);
    return node.st_rdev;
}

inline std::string numbers_of(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

class FakeMachine {
public:
    FakeMachine() {
        tree.dir("sys/class/tty/console");
        tree.file("sys/class/tty/console/active", "tty0\n");
        tree.dir("sys/dev/char");
        tree.dir("proc/tty/driver");
        tree.dir("lock");
        drivers("pty_slave            /dev/pts      136 0-1048575 pty:slave\n");
    }

    std::string sysfs() const { return tree.path("sys"); }
    std::string proc() const { return tree.path("proc"); }
    std::string lock_dir() const { return tree.path("lock"); }

    ports::SurveyPlaces places() const { return {sysfs(), proc(), {lock_dir()}}; }
    // The same as talverin-ports' options.
    std::vector<std::string> place_options() const {
        return {"--sysfs-root", sysfs(), "--proc-root", proc(), "--lock-dir", lock_dir()};
    }

    // /proc/tty/drivers.
    void drivers(const std::string& text) const { tree.file("proc/tty/drivers", text); }
    // The lines of a tty driver whose range is exactly `device`'s minor.
    static std::string driver_line(const std::string& name, dev_t device, const std::string& type) {
        return name + "  /dev/fake  " + std::to_string(major(device)) + " " + std::to_string(minor(device)) + " " +
               type + "\n";
    }

    // A process /proc knows, with its command name.
    void process(pid_t pid, const std::string& name) const {
        tree.dir("proc/" + std::to_string(pid) + "/fd");
        tree.file("proc/" + std::to_string(pid) + "/comm", name + "\n");
    }
    // ...that has `path` open as file descriptor `fd`.
    void holds_open(pid_t pid, int fd, const std::string& path) const {
        std::filesystem::create_symlink(path, tree.path("proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)));
    }

    void lock_file(const std::string& name, const std::string& content) const {
        tree.file("lock/" + name, content);
    }

    // A line of /proc/locks: process `pid` holds a flock on the node at
    // `path`, as the kernel words it ("00:1b:3", the numbers in hex).
    void flock_held(pid_t pid, const std::string& path, const std::string& mode = "WRITE") {
        struct stat node {};
        stat(path.c_str(), &node);
        char where[64];
        std::snprintf(where, sizeof where, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                      static_cast<unsigned long long>(node.st_ino));
        locks_ += std::to_string(++lock_lines_) + ": FLOCK  ADVISORY  " + mode + " " + std::to_string(pid) + " " +
                  where + " 0 EOF\n";
        tree.file("proc/locks", locks_);
    }

    // A tty class device in sysfs for `device`, with its attributes.
    void sysfs_tty(dev_t device, const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& attributes = {}) const {
        const std::string dir = "sys/devices/platform/fake/tty/" + name;
        tree.dir(dir);
        std::filesystem::create_symlink("../../devices/platform/fake/tty/" + name,
                                        tree.path("sys/dev/char/" + numbers_of(device)));
        std::filesystem::create_symlink("../../devices/platform/fake/tty/" + name, tree.path("sys/class/tty/" + name));
        for (const auto& [attribute, text] : attributes) tree.file(dir + "/" + attribute, text);
    }

    TempTree tree;

private:
    std::string locks_;
    int lock_lines_ = 0;
};

inline PortSlotSetting slot(PortKind kind, unsigned number, const std::optional<std::string>& path) {
    PortSlotSetting setting;
    setting.kind = kind;
    setting.name = (kind == PortKind::SERIAL ? "COM" : "LPT") + std::to_string(number);
    setting.variable = "TALVERIN_" + setting.name;
    setting.path = path;
    setting.from_environment = true;
    return setting;
}

inline PortSlotSetting com(unsigned number, const std::optional<std::string>& path) {
    return slot(PortKind::SERIAL, number, path);
}
inline PortSlotSetting lpt(unsigned number, const std::optional<std::string>& path) {
    return slot(PortKind::PARALLEL, number, path);
}

}  // namespace talverin::testing
