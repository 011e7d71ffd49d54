/*
 * Walks the process directories under the proc root and collects, for each process, which of the
 * wanted devices its open files lead to. What cannot be listed or looked at adds nothing, so a
 * device missing from the result may still be open in a process this user cannot see.
 */
#include "ports/device_holders.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

namespace talverin::ports {
namespace {

std::optional<pid_t> pid_named(const std::string& name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a positive number: "123" passes, "self", "12a" and "0" do not.
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

std::map<dev_t, std::vector<pid_t>> processes_holding(const std::string& proc_root, const std::set<dev_t>& devices,
                                                      pid_t self) {
    std::map<dev_t, std::vector<pid_t>> holders;
    if (devices.empty()) return holders;
    std::error_code error;
    for (auto process = std::filesystem::directory_iterator(proc_root, error);
         !error && process != std::filesystem::directory_iterator(); process.increment(error)) {
        const auto pid = pid_named(process->path().filename().string());
        if (!pid || *pid == self) continue;
        // Kept apart from the outer error, so a process that has ended or denies its list does not
        // stop the walk.
        std::error_code unlisted;
        // A set, so a process with one device open several times is listed once for it.
        std::set<dev_t> held;
        for (auto file = std::filesystem::directory_iterator(process->path() / "fd", unlisted);
             !unlisted && file != std::filesystem::directory_iterator(); file.increment(unlisted)) {
            // stat follows the link to the open file itself.
            struct stat opened {};
            if (stat(file->path().c_str(), &opened) != 0 || !S_ISCHR(opened.st_mode)) continue;
            if (devices.count(opened.st_rdev) != 0) held.insert(opened.st_rdev);
        }
        for (const dev_t device : held) holders[device].push_back(*pid);
    }
    for (auto& [device, pids] : holders) std::sort(pids.begin(), pids.end());
    return holders;
}

}  // namespace talverin::ports
