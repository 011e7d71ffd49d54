#pragma once
// A new file that is to take the place of another in its directory once it
// holds all it should. Where the file system allows it (O_TMPFILE) it is
// made without a name, so that a process killed while writing it (SIGKILL)
// leaves nothing behind, and gets its hidden name only just before it is
// renamed; elsewhere it has that name from the start.

#include <string>

namespace talverin {

class FileBeside {
public:
    // `dir`: empty or ending in "/"; `hidden_name`: the name it goes under
    // in there, ending in XXXXXX, which is made unique.
    FileBeside(std::string dir, std::string hidden_name);
    // Closes it and removes the name it has, if any.
    ~FileBeside();
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    // False, with errno set, when it cannot be made.
    bool create();
    // Open for writing while created.
    int fd() const { return fd_; }
    // Names it if it has no name yet, closes it and renames it to `target`
    // (over whatever is there); false, with errno set, when any of that
    // fails, and then it is gone.
    bool replace(const std::string& target);

private:
    // Links the unnamed file under a unique hidden name.
    bool link_name();
    // Where it cannot be linked: its bytes copied into a file made under a
    // hidden name.
    bool copy_to_named();
    bool make_named(int& fd);
    void discard();

    std::string dir_;
    std::string hidden_name_;
    std::string path_;  // under its hidden name, once it has one
    int fd_ = -1;
};

}  // namespace talverin
