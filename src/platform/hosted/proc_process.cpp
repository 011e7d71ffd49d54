#include "platform/hosted/proc_process.h"

#include <sys/stat.h>

#include <fstream>

namespace talverin {
namespace {

// A command name is at most 15 characters; anything longer is no comm.
constexpr std::size_t LONGEST_NAME = 64;

std::string directory_of(const std::string& proc_root, pid_t pid) { return proc_root + "/" + std::to_string(pid); }

}  // namespace

bool process_exists(const std::string& proc_root, pid_t pid) {
    struct stat entry {};
    return pid > 0 && stat(directory_of(proc_root, pid).c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

std::string process_name(const std::string& proc_root, pid_t pid) {
    std::ifstream comm(directory_of(proc_root, pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.size() > LONGEST_NAME) return {};
    for (const char c : name) {
        // Shown on a terminal: nothing that could steer it.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    }
    return name;
}

}  // namespace talverin
