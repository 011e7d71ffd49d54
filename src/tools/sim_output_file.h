#pragma once
// A file talverin-sim was asked to write. It is opened before the run, so a
// path that cannot be written ends the sim at once instead of after a whole
// transfer, and written whole when the run is over.

#include <span>
#include <string>

namespace talverin {

class SimOutputFile {
public:
    // An empty path: the file was not asked for, and every call does nothing.
    explicit SimOutputFile(std::string path) : path_(std::move(path)) {}
    ~SimOutputFile();
    SimOutputFile(const SimOutputFile&) = delete;
    SimOutputFile& operator=(const SimOutputFile&) = delete;

    // Replaces what the file holds; false after naming the path and the
    // reason on stderr.
    bool write(const std::string& bytes);

    friend bool open_sim_outputs(std::span<SimOutputFile* const> files);

private:
    // Opens without touching an existing file's content; false after naming
    // the path and the reason on stderr.
    bool open();
    bool empty_out();
    // Closes it, and removes it when this run created it.
    void discard();
    bool fail(const char* what);

    std::string path_;
    int fd_ = -1;
    bool created_ = false;
};

// Opens every file asked for, then empties them, so that nothing of an
// earlier run is taken for this one's. When any cannot be opened, each such
// path is named, the files this call created are removed and those that
// existed are left as they were: a run that could not start leaves nothing
// behind. False then.
bool open_sim_outputs(std::span<SimOutputFile* const> files);

}  // namespace talverin
