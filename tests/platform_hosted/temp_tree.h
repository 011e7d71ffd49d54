#pragma once
// A real directory tree under /tmp for one test, removed afterwards.

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace talverin::testing {

class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/tvXXXXXX";
        root_ = mkdtemp(pattern);
        // Readable by anyone, so a test may list it without privileges.
        chmod(root_.c_str(), 0755);
    }
    ~TempTree() {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
        }
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // What these make is readable by anyone whatever the umask, so a test
    // may hand the tree to a user without privileges; a mode the test has
    // set stays.
    void file(const std::string& relative, const std::string& contents = "") const {
        const std::string where = path(relative);
        const bool made = !std::filesystem::exists(std::filesystem::symlink_status(where));
        std::ofstream(where, std::ios::binary) << contents;
        if (made) chmod(where.c_str(), 0644);
    }
    void dir(const std::string& relative) const {
        std::filesystem::path at = root_;
        for (const auto& part : std::filesystem::path(relative)) {
            at /= part;
            if (std::filesystem::exists(std::filesystem::symlink_status(at))) continue;
            std::filesystem::create_directory(at);
            chmod(at.c_str(), 0755);
        }
    }
    // Modification time in seconds since the epoch.
    void stamp(const std::string& relative, long seconds) const {
        const timeval times[2] = {{seconds, 0}, {seconds, 0}};
        utimes(path(relative).c_str(), times);
    }

private:
    std::string root_;
};

}  // namespace talverin::testing
