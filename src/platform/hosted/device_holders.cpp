#include "platform/hosted/device_holders.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/hosted/port_hints.h"

namespace talverin {
namespace {

std::optional<int> number_named(const std::string& name) {
    int number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size() || number < 0) return std::nullopt;
    return number;
}

// fdinfo lists, as "lock:" lines, the locks the descriptor's open file
// owns, and only those.
bool holds_flock(const std::string& fdinfo_path) {
    std::ifstream fdinfo(fdinfo_path);
    std::string line;
    while (std::getline(fdinfo, line)) {
        if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string::npos) return true;
    }
    return false;
}

// Calls `each` with every descriptor number the process has of a
// character device, and what stat says of that device's node.
template <class Each>
void for_each_open_device(const std::filesystem::path& process, Each each) {
    std::error_code unlisted;
    for (auto file = std::filesystem::directory_iterator(process / "fd", unlisted);
         !unlisted && file != std::filesystem::directory_iterator(); file.increment(unlisted)) {
        const auto fd = number_named(file->path().filename().string());
        // stat follows the link to the open file itself.
        struct stat opened {};
        if (!fd || stat(file->path().c_str(), &opened) != 0 || !S_ISCHR(opened.st_mode)) continue;
        each(*fd, opened);
    }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool same_device(const struct stat& a, const struct stat& b) {
    return a.st_rdev == b.st_rdev && (!is_pseudo_terminal(a.st_rdev) || a.st_dev == b.st_dev);
}

std::vector<std::vector<OpenBy>> processes_holding(const std::string& proc_root,
                                                   const std::vector<struct stat>& nodes, pid_t self) {
    std::vector<std::vector<OpenBy>> holders(nodes.size());
    if (nodes.empty()) return holders;
    std::error_code error;
    for (auto process = std::filesystem::directory_iterator(proc_root, error);
         !error && process != std::filesystem::directory_iterator(); process.increment(error)) {
        const auto pid = number_named(process->path().filename().string());
        if (!pid || *pid == 0 || *pid == self) continue;
        std::vector<std::optional<OpenBy>> found(nodes.size());
        for_each_open_device(process->path(), [&](int fd, const struct stat& opened) {
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                if (!same_device(opened, nodes[i])) continue;
                if (!found[i]) found[i] = OpenBy{*pid, false};
                // A flock is the file's: one on another node of the device
                // is no share of the program's.
                if (!found[i]->with_flock && same_file(opened, nodes[i])) {
                    found[i]->with_flock = holds_flock((process->path() / "fdinfo" / std::to_string(fd)).string());
                }
            }
        });
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (found[i]) holders[i].push_back(*found[i]);
        }
    }
    for (auto& pids : holders) {
        std::sort(pids.begin(), pids.end(), [](const OpenBy& a, const OpenBy& b) { return a.pid < b.pid; });
    }
    return holders;
}

bool own_descriptor_holds_flock(const std::string& proc_root, const struct stat& node, int except_fd) {
    // By number, not /proc/self: a test's tree has no such link.
    const std::filesystem::path self = std::filesystem::path(proc_root) / std::to_string(getpid());
    bool held = false;
    for_each_open_device(self, [&](int fd, const struct stat& opened) {
        if (held || fd == except_fd || !same_file(opened, node)) return;
        held = holds_flock((self / "fdinfo" / std::to_string(fd)).string());
    });
    return held;
}

}  // namespace talverin
