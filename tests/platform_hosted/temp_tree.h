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

    void file(const std::string& relative, const std::string& contents = "") const {
        std::ofstream(path(relative), std::ios::binary) << contents;
    }
    void dir(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }
    // Modification time in seconds since the epoch.
    void stamp(const std::string& relative, long seconds) const {
        const timeval times[2] = {{seconds, 0}, {seconds, 0}};
        utimes(path(relative).c_str(), times);
    }

private:
    std::string root_;
};

}  // namespace talverin::testing
